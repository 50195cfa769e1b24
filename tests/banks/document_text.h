// Document text for the sound-pack reader tests, handed over in a heap block
// of exactly its length so that a read past the end trips AddressSanitizer.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "banks/sound_pack_document.h"

namespace tevlo::test
{

inline std::vector<std::uint8_t> bytesOf (std::string_view text)
{
    return std::vector<std::uint8_t> (text.begin (), text.end ());
}

// The tree of a text the test expects to parse.
inline JsonValue treeOf (std::string_view text)
{
    JsonValue v;
    EXPECT_TRUE (parseJsonDocument (bytesOf (text), v)) << text;
    return v;
}

} // namespace tevlo::test
