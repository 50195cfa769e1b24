// The bundle's plug-in factory: the audio processor and its edit controller.
// The vendor details come from the product identity, the class ids from the
// build settings of processor/processor.cmake.
#include "controller/tevlo_controller.h"
#include "diagnostics/product_identity.h"
#include "processor/tevlo_processor.h"
#include "vst3/host_call.h"
#include "vst3/plugin_factory.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

using namespace Steinberg;

namespace
{

// Both classes name the SDK version this product was written against, not
// the one of the headers it happens to be compiled with.
constexpr const char* kClassSdkVersion = "VST 3.8.1";

const PClassInfo2& processorClassInfo ()
{
    static const PClassInfo2 info (tevlo::kTevloProcessorUID.toTUID (), PClassInfo::kManyInstances,
                                   kVstAudioEffectClass, "Parametric EQ", Vst::kDistributable, "Fx", "",
                                   "0.0.0", kClassSdkVersion);
    return info;
}

const PClassInfo2& controllerClassInfo ()
{
    static const PClassInfo2 info (tevlo::kTevloControllerUID.toTUID (), PClassInfo::kManyInstances,
                                   kVstComponentControllerClass, "Parametric EQ Controller", 0, "", "",
                                   "0.0.0", kClassSdkVersion);
    return info;
}

} // namespace

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory ()
{
    if (gPluginFactory)
    {
        gPluginFactory->addRef ();
        return gPluginFactory;
    }
    // Out of memory here answers no factory rather than an exception into
    // the host's loader.
    return tevlo::guardedHostCall (
        static_cast<IPluginFactory*> (nullptr),
        [] () -> IPluginFactory*
        {
            static const PFactoryInfo factoryInfo (tevlo::kTevloVendor, tevlo::kTevloVendorUrl,
                                                   tevlo::kTevloVendorEmail, PFactoryInfo::kUnicode);
            IPtr<CPluginFactory> factory = owned (new CPluginFactory (factoryInfo));
            factory->registerClass (&processorClassInfo (), tevlo::TevloProcessor::createInstance);
            factory->registerClass (&controllerClassInfo (), tevlo::TevloController::createInstance);
            gPluginFactory = factory.get ();
            gPluginFactory->addRef ();
            return gPluginFactory;
        });
}
