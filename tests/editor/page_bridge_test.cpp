/*
 * Checks the texts exchanged between the helper, the page and the plug-in: the page's address, the
 * scripts run in the page, and the line format of the helper channel.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editor/helper_channel.h"
#include "editor/page_bridge.h"

namespace tevlo::test::editor
{
namespace
{

TEST (PageUrl, StableForARootAndTakenOverItsTextAsGiven)
{
    const std::string url = pageUrlForRoot ("/opt/Tevlo.vst3/Contents/Resources/ui");
    EXPECT_EQ (url, pageUrlForRoot ("/opt/Tevlo.vst3/Contents/Resources/ui"));
    // The path is hashed as text, not normalized, so a trailing slash gives another address.
    EXPECT_NE (url, pageUrlForRoot ("/opt/Tevlo.vst3/Contents/Resources/ui/"));
    // The hash adds 16 hexadecimal digits to the fixed parts.
    ASSERT_EQ (url.size (), std::string ("tevlo-ui://bundle-/index.html").size () + 16);
    EXPECT_EQ (url.rfind ("tevlo-ui://bundle-", 0), 0u);
    EXPECT_EQ (url.substr (url.size () - 11), "/index.html");
    // The hash of no bytes is the start value.
    EXPECT_EQ (pageUrlForRoot (""), "tevlo-ui://bundle-14650fb0739d0383/index.html");
}

TEST (PageBridgeScript, IsTheFixedText)
{
    const std::string script = kPageBridgeScript;
    EXPECT_EQ (script.size (), 459u);
    EXPECT_EQ (script.rfind ("(function () {  if (window.tevloHost) { return; }", 0), 0u);
    EXPECT_NE (script.find ("window.webkit.messageHandlers.tevlo.postMessage(JSON.stringify(message));"),
               std::string::npos);
}

TEST (PageDeliveryScript, WrapsTheTextUnchanged)
{
    EXPECT_EQ (
        pageDeliveryScript ("{\"type\":\"tevlo.hello\",\"x\":\"\xc3\xa9\"}"),
        "window.tevloHost && window.tevloHost._deliver({\"type\":\"tevlo.hello\",\"x\":\"\xc3\xa9\"});");
}

TEST (PageDeliveryScript, DropsTextThatIsNotUtf8)
{
    // In order: an impossible byte, a lead byte alone, an overlong form, a surrogate, a value
    // above U+10FFFF, and a sequence cut short after valid text.
    for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\xe2\x82"})
        EXPECT_FALSE (pageDeliveryScript (bad).has_value ()) << bad;
    EXPECT_TRUE (pageDeliveryScript ("\xf0\x9f\x8e\x9b \xe2\x82\xac").has_value ());
}

TEST (HelperLines, LineFeedsInsideAPayloadBecomeSpaces)
{
    // The carriage return and the line feed each become one space, so the payload keeps its length
    // and the only line feed ends the record.
    EXPECT_EQ (helperLine ('m', "{\"a\":\r\n1}"), "m {\"a\":  1}\n");
}

TEST (HelperLines, ReaderSplitsAcrossReadsAndDropsOverlongLines)
{
    // With a limit of 8, "m 0123456789" is dropped for its length and "bad" for having no space
    // after its first character.
    HelperLineReader reader (8);
    std::vector<HelperRecord> records;
    const std::string stream = "m {}\nm 0123456789\ns 1 2\nbad\nm ";
    // The first read ends inside "m {}", so the reader must keep the beginning.
    reader.feed (stream.data (), 3, records);
    reader.feed (stream.data () + 3, stream.size () - 3, records);
    ASSERT_EQ (records.size (), 2u);
    EXPECT_EQ (records[0].kind, 'm');
    EXPECT_EQ (records[0].payload, "{}");
    EXPECT_EQ (records[1].kind, 's');
    EXPECT_EQ (records[1].payload, "1 2");
    // Completes the "m " left over from the previous read.
    reader.feed ("x\n", 2, records);
    ASSERT_EQ (records.size (), 3u);
    EXPECT_EQ (records[2].payload, "x");
}

} // namespace
} // namespace tevlo::test::editor
