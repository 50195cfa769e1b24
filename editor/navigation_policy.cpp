/*
 * Compares the text before the first colon with kUiScheme, length first and then letter by letter
 * with ASCII capitals lowered; what follows the colon is not looked at.
 */
#include "navigation_policy.h"

namespace tevlo
{

bool navigationAllowed (std::string_view uri)
{
    const std::size_t colon = uri.find (':');
    if (colon != kUiScheme.size ())
        return false;
    // Schemes compare without regard to case (RFC 3986).
    for (std::size_t i = 0; i < colon; ++i)
    {
        char c = uri[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
        if (c != kUiScheme[i])
            return false;
    }
    return true;
}

} // namespace tevlo
