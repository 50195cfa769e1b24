// Conversions between the SDK's UTF-16 strings, class ids and the UTF-8 text
// the host prints and reads.
#pragma once

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/vst/vsttypes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tevlo::hosting
{

// Reads at most maxChars units and stops at the first NUL, so a string the
// plug-in left unterminated is still read safely. Unpaired surrogates become U+FFFD.
std::string toUtf8 (const Steinberg::Vst::TChar* text, std::size_t maxChars);

template <std::size_t N> std::string toUtf8 (const Steinberg::Vst::TChar (&text)[N])
{
    return toUtf8 (text, N);
}

// A fixed-size char8 field that may lack its terminator.
std::string fieldText (const char* field, std::size_t size);

template <std::size_t N> std::string fieldText (const char (&field)[N])
{
    return fieldText (field, N);
}

// Writes text as UTF-16 into a String128-like buffer, always terminated.
void toUtf16 (std::string_view text, Steinberg::Vst::TChar* out, std::size_t capacity);

// 32 upper-case hex digits in the byte order of the TUID (the form hosts print).
std::string uidToHex (const Steinberg::TUID uid);
bool uidFromHex (std::string_view hex, Steinberg::TUID out);

// Locale-independent number parsing; the whole text must be a finite number.
std::optional<double> parseNumber (std::string_view text);
std::optional<long long> parseInteger (std::string_view text);

// The name of an SDK result code, for messages.
std::string resultText (Steinberg::tresult result);

// Shortest text that reads back as the same double.
std::string formatNumber (double value);

} // namespace tevlo::hosting
