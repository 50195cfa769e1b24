/*
 * Checks how a parsed document becomes a bank manifest or a list of preset parameters. Document
 * text goes through treeOf into readBankManifest or readPresetParams, which report success as a
 * bool and fill an output argument. The manifest reader is expected to be lenient about members
 * and entries but to refuse a root that is not an object. The parameter reader also needs a
 * "params" object, and drops values that are not finite numbers.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "banks/bank_manifest.h"
#include "document_text.h"
#include "support/case_name.h"

namespace tevlo::test::banks
{
namespace
{

// Reads text that must be accepted. The check is non-fatal because gtest's ASSERT macros cannot be
// used in a function that returns a value, so after a refusal the caller still gets m and its own
// checks run too.
BankManifest manifest (std::string_view text)
{
    BankManifest m;
    EXPECT_TRUE (readBankManifest (treeOf (text), m)) << text;
    return m;
}

TEST (BankManifest, ReadsEveryMember)
{
    // The unknown member "extra" holds nested values and must not disturb the members around it.
    const BankManifest m = manifest (R"({
        "format": "tevlo-sound-pack/v1", "id": "grand", "version": "1.2", "name": "Grand", "extra": [1, {}],
        "assetTable": [{"id": "c4", "path": "samples/c4.wav", "sha256": "ab", "bytes": 1024, "codec": "wav"}],
        "instruments": [{"id": "piano", "name": "Piano", "document": "piano.json"}],
        "kits": [{"id": "drums", "name": "Drums", "document": "kit.json"}],
        "presets": [{"id": "soft", "name": "Soft", "instrument": "piano", "document": "p/soft.json"}]})");
    EXPECT_EQ (m.format, kSoundPackFormat);
    EXPECT_EQ (m.id, "grand");
    EXPECT_EQ (m.version, "1.2");
    EXPECT_EQ (m.name, "Grand");
    EXPECT_TRUE (m.declaresAssetTable);
    ASSERT_EQ (m.assets.size (), 1u);
    EXPECT_EQ (m.assets[0].id, "c4");
    EXPECT_EQ (m.assets[0].path, "samples/c4.wav");
    EXPECT_EQ (m.assets[0].sha256, "ab");
    EXPECT_EQ (m.assets[0].bytes, std::optional<std::uint64_t> (1024));
    EXPECT_EQ (m.assets[0].codec, "wav");
    ASSERT_EQ (m.instruments.size (), 1u);
    EXPECT_EQ (m.instruments[0].id, "piano");
    EXPECT_EQ (m.instruments[0].name, "Piano");
    EXPECT_EQ (m.instruments[0].document, "piano.json");
    ASSERT_EQ (m.kits.size (), 1u);
    EXPECT_EQ (m.kits[0].document, "kit.json");
    ASSERT_EQ (m.presets.size (), 1u);
    EXPECT_EQ (m.presets[0].id, "soft");
    EXPECT_EQ (m.presets[0].name, "Soft");
    EXPECT_EQ (m.presets[0].instrument, "piano");
    EXPECT_EQ (m.presets[0].document, "p/soft.json");
}

TEST (BankManifest, MissingAndMistypedMembersTakeTheirDefaults)
{
    // The second text gives each member a wrong type, and must read exactly like the empty object.
    // An assetTable that is an object does not count as declared.
    for (const char* text :
         {R"({})", R"({"format": 1, "id": true, "version": null, "name": [], "assetTable": {},
                                 "instruments": "x", "kits": 3, "presets": {}})"})
    {
        const BankManifest m = manifest (text);
        EXPECT_EQ (m.format, "") << text;
        EXPECT_EQ (m.id, "");
        EXPECT_EQ (m.version, "");
        EXPECT_EQ (m.name, "");
        EXPECT_FALSE (m.declaresAssetTable);
        EXPECT_TRUE (m.assets.empty ());
        EXPECT_TRUE (m.instruments.empty ());
        EXPECT_TRUE (m.kits.empty ());
        EXPECT_TRUE (m.presets.empty ());
    }
}

TEST (BankManifest, AssetTableCountsElementsOfAnyKindButListsOnlyObjects)
{
    EXPECT_FALSE (manifest (R"({"assetTable": []})").declaresAssetTable);
    // Six elements, of which two are objects: the number, string, null and nested array are
    // skipped, leaving x and y in order.
    const BankManifest m = manifest (R"({"assetTable": [1, "a", null, {"id": "x"}, [], {"id": "y"}]})");
    EXPECT_TRUE (m.declaresAssetTable);
    ASSERT_EQ (m.assets.size (), 2u);
    EXPECT_EQ (m.assets[0].id, "x");
    EXPECT_EQ (m.assets[1].id, "y");
    // One element of any kind makes the table declared, even though [7] yields no asset entry.
    EXPECT_TRUE (manifest (R"({"assetTable": [7]})").declaresAssetTable);
}

TEST (BankManifest, EntriesKeepDocumentOrderAndEmptyIds)
{
    // The 4 is dropped, but the object without an id stays, with an empty id. Neither list is
    // sorted: b stays before a, and 2 before 1.
    const BankManifest m = manifest (R"({"instruments": [{"id": "b"}, 4, {"name": "no id"}, {"id": "a"}],
                                         "presets": [{"id": "2"}, {"id": "1"}]})");
    ASSERT_EQ (m.instruments.size (), 3u);
    EXPECT_EQ (m.instruments[0].id, "b");
    EXPECT_EQ (m.instruments[1].id, "");
    EXPECT_EQ (m.instruments[1].name, "no id");
    EXPECT_EQ (m.instruments[2].id, "a");
    ASSERT_EQ (m.presets.size (), 2u);
    EXPECT_EQ (m.presets[0].id, "2");
    EXPECT_EQ (m.presets[1].id, "1");
}

TEST (BankManifest, AssetEntryDefaults)
{
    const BankManifest m =
        manifest (R"({"assetTable": [{}, {"id": 1, "path": 2, "sha256": 3, "codec": 4}]})");
    ASSERT_EQ (m.assets.size (), 2u);
    for (const BankAssetEntry& a : m.assets)
    {
        EXPECT_EQ (a.id, "");
        EXPECT_EQ (a.path, "");
        EXPECT_EQ (a.sha256, "");
        EXPECT_FALSE (a.bytes.has_value ());
        EXPECT_EQ (a.codec, "wav");
    }
    EXPECT_EQ (manifest (R"({"assetTable": [{"codec": "flac"}]})").assets[0].codec, "flac");
    // An empty string is still a string, so it is kept; the "wav" default replaces only a missing
    // or mistyped codec.
    EXPECT_EQ (manifest (R"({"assetTable": [{"codec": ""}]})").assets[0].codec, "");
}

struct BytesCase
{
    const char* name;
    // Spliced unquoted into the document, so a string case must carry its own quotes.
    const char* value;
    // Expected size; nullopt means the declared value is not usable as one.
    std::optional<std::uint64_t> bytes;
};

class DeclaredAssetBytes : public ::testing::TestWithParam<BytesCase>
{
};

TEST_P (DeclaredAssetBytes, FollowTheSizeRule)
{
    const std::string text = std::string (R"({"assetTable": [{"bytes": )") + GetParam ().value + "}]}";
    EXPECT_EQ (manifest (text).assets.at (0).bytes, GetParam ().bytes);
}

// Fractions are cut, so 12.9 gives 12, and -0 counts as 0. Values too large for 64 bits, infinity
// included, saturate at the maximum, while -1, NaN and non-numbers give no size.
INSTANTIATE_TEST_SUITE_P (
    Sizes, DeclaredAssetBytes,
    ::testing::Values (BytesCase{"Whole", "1024", 1024}, BytesCase{"Zero", "0", 0},
                       BytesCase{"NegativeZero", "-0", 0}, BytesCase{"FractionTruncated", "12.9", 12},
                       BytesCase{"Negative", "-1", std::nullopt}, BytesCase{"Nan", "nan", std::nullopt},
                       BytesCase{"String", R"("12")", std::nullopt}, BytesCase{"Null", "null", std::nullopt},
                       BytesCase{"Boolean", "true", std::nullopt},
                       BytesCase{"BeyondSixtyFourBits", "1e30", std::numeric_limits<std::uint64_t>::max ()},
                       BytesCase{"Infinity", "inf", std::numeric_limits<std::uint64_t>::max ()}),
    CaseName{});

TEST (BankManifest, RootThatIsNotAnObjectIsRefusedAndLeavesTheResult)
{
    BankManifest m;
    // A marker set beforehand shows that a refused read leaves the caller's manifest alone, even
    // when the root array contains an object with an id.
    m.id = "kept";
    EXPECT_FALSE (readBankManifest (treeOf (R"([{"id": "x"}])"), m));
    EXPECT_FALSE (readBankManifest (treeOf (R"("x")"), m));
    EXPECT_EQ (m.id, "kept");
}

using Params = std::vector<std::pair<std::string, double>>;

TEST (PresetParams, FiniteNumbersInByteWiseOrderLastDuplicateWins)
{
    Params params;
    // band1.gain appears twice, so 6 replaces 1.5. "Output" sorts first because upper-case O
    // (0x4F) is below b (0x62). The string, bool, null, nan and -inf are dropped, and "other" lies
    // outside params.
    ASSERT_TRUE (readPresetParams (treeOf (R"({"params": {"band2.gain": -3, "band1.gain": 1.5, "Output": 2,
        "bad": "1", "flag": true, "none": null, "n": nan, "i": -inf, "band1.gain": 6}, "other": 1})"),
                                   params));
    EXPECT_EQ (params, (Params{{"Output", 2}, {"band1.gain", 6}, {"band2.gain", -3}}));
}

TEST (PresetParams, EmptyParamsIsASuccessWithNoPairs)
{
    // The pair already present must be gone afterwards: a successful read replaces the list rather
    // than appending to it.
    Params params = {{"stale", 1}};
    EXPECT_TRUE (readPresetParams (treeOf (R"({"params": {"s": "x"}})"), params));
    EXPECT_TRUE (params.empty ());
}

TEST (PresetParams, RefusesDocumentsWithoutAParamsObject)
{
    Params params;
    // The key is case-sensitive, so "Params" does not match, and a params object inside a root
    // array is not searched for.
    for (const char* text : {R"({})", R"({"params": [1]})", R"({"params": 1})", R"({"Params": {"a": 1}})",
                             R"([{"params": {"a": 1}}])"})
        EXPECT_FALSE (readPresetParams (treeOf (text), params)) << text;
}

} // namespace
} // namespace tevlo::test::banks
