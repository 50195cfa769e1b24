// Reads back what a report writer wrote: a text that is not valid JSON fails
// the test that wrote it, naming the text.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tevlo::test
{

inline nlohmann::json parsedJson (const std::string& text)
{
    nlohmann::json j = nlohmann::json::parse (text, nullptr, /*allow_exceptions=*/false);
    EXPECT_FALSE (j.is_discarded ()) << text;
    return j;
}

} // namespace tevlo::test
