// The controller's keeper of what the editor page knows about sample banks:
// the pad overrides in force, the runtime bank last asked for, and the
// "tevlo.bankState" reports to the page.
//
// This build loads no runtime banks (the processor refuses every one, and
// there is neither a download nor a folder picker), so the control never
// holds runtime facts: every bank request ends in an error report, and the
// page's preset list is the factory list.
#pragma once

#include <cstdint>
#include <string>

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

class BankControl
{
  public:
    explicit BankControl (BankControlHost* host) : host_ (host) {}

    // True when `message` was a bank message and has been dealt with.
    bool handleMessage (const BridgeMessage& message);

    void handleRuntimeBank (const std::string& source, const std::string& bankPath,
                            const std::string& instrument, const std::string& url, const std::string& sha256);
    void handleBankPreset (const std::string& id);
    void handlePickFolder ();

    // The processor's bank reply text.
    void adoptRuntimeBankReply (const std::string& reply);
    void adoptRestoredPadOverrides (const SamplerPadOverrides& pads) { pads_ = pads; }
    void clearRuntimeFacts ();

    // Null reason: "query"; null errorCode: no error block; null requestedId:
    // an empty one.
    void sendBankState (const char* reason, const char* errorCode = nullptr,
                        const char* requestedId = nullptr);

    const SamplerPadOverrides& pads () const { return pads_; }
    bool runtimeValid () const { return runtimeValid_; }

  private:
    BankControlHost* host_;
    bool runtimeValid_ = false;
    std::string source_;
    std::string locator_;
    std::string sha256_;
    std::string requestedInstrument_;
    SamplerPadOverrides pads_;
};

} // namespace tevlo
