// The controller's keeper of what the editor page knows about sample banks:
// the pad overrides in force, the runtime bank last asked for and what the
// processor answered about it (instrument, positionings, bank presets), and
// the "tevlo.bankState" reports to the page.
//
// It knows nothing of the controller: every effect outside itself goes
// through BankControlHost. A request and the processor's answer are not
// matched; an answer applies to whatever the fields hold when it arrives.
// Everything runs on the host's main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "banks/staged_bank.h"
#include "formats/bridge_message.h"
#include "formats/pad_overrides.h"

namespace tevlo
{

// Everything BankControl needs from outside; the controller's BankBridge.
class BankControlHost
{
  public:
    virtual ~BankControlHost () = default;

    // To the page, or dropped when none is attached.
    virtual void sendBankJson (const std::string& json) = 0;
    // A full host edit of parameter `index` to a plain value.
    virtual void editParam (std::uint32_t index, double plain) = 0;
    virtual double readParam (std::uint32_t index) const = 0;
    // The answer arrives through adoptRuntimeBankReply, possibly before this
    // returns.
    virtual void requestRuntimeBank (const std::string& source, const std::string& bankDir,
                                     const std::string& sha256, const std::string& instrument) = 0;
    // True when the processor accepted the overrides.
    virtual bool applyPadOverrides (const SamplerPadOverrides& pads) = 0;
    // True with a path; false with an error, or with none when cancelled.
    virtual bool pickFolder (std::string& path, std::string& error) = 0;
    virtual void notePresetSelected (const std::string& id, const std::string& name) = 0;
};

// One preset of an adopted bank reply; params in the order received.
struct BankControlPreset
{
    std::string id;
    std::string name;
    std::string instrument;
    std::vector<std::pair<std::string, double>> params;
};

class BankControl
{
  public:
    explicit BankControl (BankControlHost* host) : host_ (host) {}

    // True when `message` was a bank message and has been dealt with; false
    // lets the controller go on with it.
    bool handleMessage (const BridgeMessage& message);

    void handleRuntimeBank (const std::string& source, const std::string& bankPath,
                            const std::string& instrument, const std::string& url, const std::string& sha256);
    void handleBankPreset (const std::string& id);
    void handlePickFolder ();
    // There are no compiled banks: always answered bank-missing.
    void handleCompiledBank (const std::string& id);

    // The processor's bank reply text.
    void adoptRuntimeBankReply (const std::string& reply);
    // The bank reference of a restored state; nothing is sent.
    void adoptRestoredRef (const std::string& source, const std::string& locator, const std::string& sha256,
                           const std::string& requestedInstrument, const std::string& selectedPresetId);
    void adoptRestoredPadOverrides (const SamplerPadOverrides& pads) { pads_ = pads; }
    // Forgets the adopted bank and the request's source, locator and pin;
    // the instrument asked for, the selected preset and the pads stay.
    void clearRuntimeFacts ();

    // Null reason: "query"; null errorCode: no error block; null requestedId:
    // an empty one.
    void sendBankState (const char* reason, const char* errorCode = nullptr,
                        const char* requestedId = nullptr);

    // The bank reply text for a staged bank (null: a failure reply of two
    // lines); a null outcome name is "missing".
    static std::string encodeRuntimeBankReply (const char* outcomeName, const std::string& message,
                                               const StagedBank* bank);
    // Exactly `count` fields: the text up to each of the first count - 1
    // separators, then the rest; missing fields are empty.
    static std::vector<std::string> splitFields (const std::string& text, char separator, std::size_t count);

    const SamplerPadOverrides& pads () const { return pads_; }
    bool runtimeValid () const { return runtimeValid_; }
    const std::string& source () const { return source_; }
    const std::string& locator () const { return locator_; }
    const std::string& sha256 () const { return sha256_; }
    const std::string& requestedInstrument () const { return requestedInstrument_; }
    const std::string& instrumentId () const { return instrumentId_; }
    const std::vector<std::string>& positioningLines () const { return positioningLines_; }
    const std::vector<BankControlPreset>& presets () const { return presets_; }
    const std::string& selectedPresetId () const { return selectedPresetId_; }

  private:
    void adoptReplyLines (const std::string& reply, std::size_t from);
    void adoptPresetLine (const std::string& line);
    void appendRuntime (std::string& out) const;
    void appendPresets (std::string& out) const;

    BankControlHost* host_;
    bool runtimeValid_ = false;
    std::string source_;
    std::string locator_;
    std::string sha256_;
    std::string requestedInstrument_;
    std::string instrumentId_;
    std::string instrumentName_;
    std::string instrumentList_;
    std::vector<std::string> positioningLines_;
    std::vector<BankControlPreset> presets_;
    std::string selectedPresetId_;
    SamplerPadOverrides pads_;
};

} // namespace tevlo
