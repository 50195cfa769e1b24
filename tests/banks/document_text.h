// Document text for the sound-pack reader tests, handed over in a heap block
// of exactly its length so that a read past the end trips AddressSanitizer.
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "banks/sound_pack_document.h"
#include "support/bytes_of.h"

namespace tevlo::test::banks
{

// The tree of a text the test expects to parse.
inline JsonValue treeOf (std::string_view text)
{
    JsonValue v;
    EXPECT_TRUE (parseJsonDocument (bytesOf (text), v)) << text;
    return v;
}

} // namespace tevlo::test::banks
