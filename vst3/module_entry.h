// The module entry points Linux hosts call on a VST3 bundle's shared object.
// ModuleEntry/bundleEntry count entries; the first stores the module handle and
// runs InitModule, the last exit runs DeinitModule. A plug-in may define
// InitModule and DeinitModule; the defaults do nothing and succeed.
#pragma once

namespace Steinberg
{
// Handle the host passed to the first entry (the dlopen handle on Linux).
extern void* moduleHandle;
} // namespace Steinberg

bool InitModule ();
bool DeinitModule ();
