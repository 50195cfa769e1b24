// A strict check that a text is exactly one JSON document (RFC 8259): the
// runtime report is embedded raw in the texts sent to the page, so anything a
// lenient reader lets through (nan, hex, leading +, bare points, bad escapes,
// raw control bytes, broken UTF-8) would make every later hello invalid.
#pragma once

#include <cstddef>

namespace tevlo
{

// True when [text, text + length) is one JSON value with optional white
// space around it, valid UTF-8 throughout, with no unpaired surrogate escape.
// Nesting depth is bounded only by the length: the check does not recurse.
bool isStrictJsonDocument (const char* text, std::size_t length);

} // namespace tevlo
