// The product's identity as the editor and the diagnostics report it.
#pragma once

namespace tevlo
{

inline constexpr const char* kTevloPluginId = "tevlo.parametric-eq";
inline constexpr const char* kTevloPluginName = "Parametric EQ";
inline constexpr const char* kTevloVendor = "Tevlo";
inline constexpr const char* kTevloVersion = "0.0.0";
// The factory's vendor details.
inline constexpr const char* kTevloVendorUrl = "https://tevlo.invalid";
inline constexpr const char* kTevloVendorEmail = "";

} // namespace tevlo
