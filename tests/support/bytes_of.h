// The bytes of a text, for readers that take bytes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tevlo::test
{

inline std::vector<std::uint8_t> bytesOf (std::string_view text)
{
    return std::vector<std::uint8_t> (text.begin (), text.end ());
}

} // namespace tevlo::test
