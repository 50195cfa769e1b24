// The exported diagnostic bridge (interface version 2): a caller holding the
// plug-in's edit controller takes the editor page's place without a web
// view. Every function refuses (0) anything but this plug-in's controller.
#pragma once

#include <cstddef>

#include "pluginterfaces/base/funknown.h"

extern "C"
{
    typedef void (*DiagnosticBridgeSinkFn) (void* context, const char* json, size_t length);

    int tevloDiagnosticBridgeAbiVersion ();
    // A null callback clears the controller's sink.
    int tevloInstallDiagnosticBridgeSink (Steinberg::FUnknown* controller, DiagnosticBridgeSinkFn callback,
                                          void* context);
    int tevloDeliverDiagnosticBridgeMessage (Steinberg::FUnknown* controller, const char* json,
                                             size_t length);
    int tevloTickDiagnosticCadence (Steinberg::FUnknown* controller);
}
