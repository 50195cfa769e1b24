// Checks of written JSON that need no test framework (shared with the fuzz
// targets).
#pragma once

#include <string>

namespace tevlo::test
{

// The writers copy bytes of 0x80 and above as they are (texts are plain
// bytes, with no encoding checks), so a text made from input that is not
// UTF-8 is not UTF-8 either. Such bytes only ever stand inside strings:
// replacing them checks everything else strictly.
inline std::string withHighBytesReplaced (std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char> (c) >= 0x80)
            c = '?';
    return text;
}

} // namespace tevlo::test
