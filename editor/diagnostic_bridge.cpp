#include "diagnostic_bridge.h"

#include "controller/tevlo_controller.h"

namespace
{

using namespace Steinberg;

// This plug-in's controller behind `unknown`, or null. FObject's interface id
// is made afresh in each loaded image, so only objects of this image answer
// it; the class test then picks the controller among them.
tevlo::TevloController* ownController (FUnknown* unknown)
{
    if (!unknown)
        return nullptr;
    Vst::IEditController* editController = nullptr;
    if (unknown->queryInterface (Vst::IEditController::iid, reinterpret_cast<void**> (&editController)) !=
            kResultOk ||
        !editController)
        return nullptr;
    FObject* object = nullptr;
    const bool isObject =
        editController->queryInterface (FObject::iid, reinterpret_cast<void**> (&object)) == kResultOk &&
        object;
    // The caller's own reference keeps the controller alive during the call.
    editController->release ();
    if (!isObject)
        return nullptr;
    object->release ();
    if (!object->isTypeOf (tevlo::TevloController::getFClassID (), false))
        return nullptr;
    return static_cast<tevlo::TevloController*> (object);
}

} // namespace

extern "C"
{
    int tevloDiagnosticBridgeAbiVersion ()
    {
        return 2;
    }

    int tevloInstallDiagnosticBridgeSink (FUnknown* controller, DiagnosticBridgeSinkFn callback,
                                          void* context)
    {
        tevlo::TevloController* own = ownController (controller);
        if (!own)
            return 0;
        if (!callback)
            own->setBridgeSink ({});
        else
            own->setBridgeSink ([callback, context] (const std::string& json)
                                { callback (context, json.data (), json.size ()); });
        return 1;
    }

    int tevloDeliverDiagnosticBridgeMessage (FUnknown* controller, const char* json, size_t length)
    {
        tevlo::TevloController* own = ownController (controller);
        if (!own || !json)
            return 0;
        own->handleBridgeMessage (json, length);
        return 1;
    }

    int tevloTickDiagnosticCadence (FUnknown* controller)
    {
        tevlo::TevloController* own = ownController (controller);
        if (!own)
            return 0;
        own->tickCadence ();
        return 1;
    }
}
