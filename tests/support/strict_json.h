// Reading back what a writer wrote with an independent strict parser: a text
// that is not one JSON document fails the test that wrote it, naming the text.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tevlo::test
{

// Whether an independent strict parser accepts the text as one JSON document.
inline ::testing::AssertionResult isStrictJson (const std::string& text)
{
    if (nlohmann::json::accept (text))
        return ::testing::AssertionSuccess ();
    return ::testing::AssertionFailure () << "not valid JSON: " << text;
}

// The document, or a discarded value for a text that is not JSON.
inline nlohmann::json strictParse (const std::string& text)
{
    return nlohmann::json::parse (text, nullptr, /*allow_exceptions=*/false);
}

// The document of a text the test expects to be JSON.
inline nlohmann::json parsedJson (const std::string& text)
{
    EXPECT_TRUE (isStrictJson (text));
    return strictParse (text);
}

} // namespace tevlo::test
