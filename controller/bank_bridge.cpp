// TevloController::BankBridge: BankControl's way to the page, the host's
// parameters and the processor.
#include "banks/hosted_download.h"
#include "diagnostics/bounded_text.h"
#include "parameter_values.h"
#include "tevlo_controller.h"

namespace tevlo
{

using namespace Steinberg;
using namespace Steinberg::Vst;

// The page gets each text by the controller's deliver, the same way out that runtime reports and
// transport facts take.
void TevloController::BankBridge::sendBankJson (const std::string& json)
{
    controller_->deliver (json);
}

void TevloController::BankBridge::editParam (std::uint32_t index, double plain)
{
    // Checked before beginEdit, so a refused index or a NaN or infinite value leaves no edit
    // gesture open.
    if (index >= TEVLO_PARAM_COUNT || !std::isfinite (plain))
        return;
    const double n = linearNormalizedOfPlain (TEVLO_PARAMS[index], plain);
    controller_->beginEdit (index);
    // The qualified call runs the base class's setter, so an override in TevloController would not
    // run here. The host sees performEdit between beginEdit and endEdit, as VST3 asks.
    controller_->EditControllerEx1::setParamNormalized (index, n);
    controller_->sendParamChanged (index, n);
    controller_->performEdit (index, n);
    controller_->endEdit (index);
}

double TevloController::BankBridge::readParam (std::uint32_t index) const
{
    if (index >= TEVLO_PARAM_COUNT)
        return 0.0;
    return plainOfNormalized (TEVLO_PARAMS[index], controller_->getParamNormalized (index));
}

void TevloController::BankBridge::requestRuntimeBank (const std::string& source, const std::string& bankDir,
                                                      const std::string& sha256,
                                                      const std::string& instrument)
{
    // Four lines in fixed order; an empty field still keeps its line, so the later ones do not
    // shift.
    const std::string request = source + '\n' + bankDir + '\n' + sha256 + '\n' + instrument;
    // Only kOutOfMemory is answered here, with a made-up two-line failure reply; it re-enters
    // BankControl before this call returns.
    if (controller_->sendToProcessor ("tevlo.loadRuntimeBank", &request, true) == kOutOfMemory)
        controller_->bankControl_.adoptRuntimeBankReply ("missing\n" + bankDir);
}

bool TevloController::BankBridge::applyPadOverrides (const SamplerPadOverrides& pads)
{
    std::string json;
    writeSamplerPadOverridesJson (json, pads);
    // BankControl stores the pads only when this is true.
    return controller_->sendToProcessor ("tevlo.padOverrides", &json, true) == kResultOk;
}

bool TevloController::BankBridge::pickFolder (std::string& path, std::string& error)
{
    return pickBankFolder (path, error);
}

void TevloController::BankBridge::notePresetSelected (const std::string& id, const std::string& name)
{
    PresetStateFacts& facts = controller_->presetFacts_;
    copyBoundedText (facts.currentId, sizeof facts.currentId, id.c_str ());
    copyBoundedText (facts.currentName, sizeof facts.currentName, name.c_str ());

    // The event is filled in through the reference before publishLastLifecycle. The -1 stands
    // where transport events pass a frame.
    DiagnosticLifecycleEvent& event =
        controller_->recordLifecycle (DiagnosticLifecycleKind::presetLoaded, -1);
    event.addString ("id", id.c_str ());
    event.addString ("name", name.c_str ());
    event.addString ("origin", "bank");
    controller_->publishLastLifecycle ();

    controller_->sendPresetLoadedToProcessor (id);
}

} // namespace tevlo
