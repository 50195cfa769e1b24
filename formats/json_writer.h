// The one JSON writer of the shell: helpers that append to a caller's text.
//
// Documents are written without white space, keys in each format's fixed
// order, optional members left out. Writers only append; they never clear or
// rewind the caller's text.
#pragma once

#include <string>
#include <string_view>

namespace tevlo
{

// Appends a quoted string. The string ends at its first NUL byte (a null
// pointer is an empty string). `"` and `\` are escaped, and so are control
// bytes (\b \f \n \r \t, the rest as \u00xx): raw control bytes would make the
// document unreadable for every strict JSON reader, the editor page included.
// Bytes of 0x80 and above and the slash are copied as they are.
void jsonAppendQuoted (std::string& out, const char* s);
// The same for a view; it also ends at the view's first NUL byte.
void jsonAppendQuoted (std::string& out, std::string_view s);

// Shortest round-trip form of a finite value, "null" for NaN or an infinity.
void jsonAppendNumber (std::string& out, double v);

// 17 significant digits (%.17g layout), "null" when not finite.
void jsonAppendNumber17 (std::string& out, double v);

// `"key":` — the key goes through jsonAppendQuoted.
void jsonAppendKey (std::string& out, const char* key);

} // namespace tevlo
