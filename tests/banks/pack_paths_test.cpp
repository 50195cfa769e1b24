// Path joining, lexical containment, whole-file reads and the SHA-256 text.
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "banks/pack_paths.h"
#include "banks/sha256_hex.h"
#include "support/case_name.h"
#include "support/test_pack.h"

namespace tevlo::test::banks
{
namespace
{

// The cases run from most to least special: an empty folder adds no leading slash, an absolute
// second part replaces the folder, an empty second part returns the folder unchanged, and the last
// two end in the same text with or without a slash already there.
TEST (PackPaths, JoinAddsOnlyTheSlashItNeeds)
{
    EXPECT_EQ (joinPath ("", "a.wav"), "a.wav");
    EXPECT_EQ (joinPath ("/p", "/abs.wav"), "/abs.wav");
    EXPECT_EQ (joinPath ("/p", ""), "/p");
    EXPECT_EQ (joinPath ("/p/", "a.wav"), "/p/a.wav");
    EXPECT_EQ (joinPath ("/p", "a.wav"), "/p/a.wav");
}

struct ContainmentCase
{
    // Becomes the last part of the test's name, so it must be unique in the suite and made of
    // characters gtest accepts.
    const char* name;
    // A std::string rather than a C string, because one case holds a NUL byte in the middle.
    std::string path;
    bool contained;
};

class PackPathContainment : public ::testing::TestWithParam<ContainmentCase>
{
};

TEST_P (PackPathContainment, RefusesEveryWayUpOrOut)
{
    EXPECT_EQ (pathIsContained (GetParam ().path), GetParam ().contained);
}

// The check works on the text alone, so "samples/../a.wav" is refused although it would end up
// inside the folder. A name that merely begins with two dots passes, since only a whole ".."
// segment counts. The explicit length 11 keeps the bytes after the NUL, which a plain literal
// conversion would drop.
INSTANTIATE_TEST_SUITE_P (
    Cases, PackPathContainment,
    ::testing::Values (ContainmentCase{"Plain", "samples/a.wav", true},
                       ContainmentCase{"DotSegment", "./a.wav", true},
                       ContainmentCase{"EmptySegment", "samples//a.wav", true},
                       ContainmentCase{"DotsInAName", "..a.wav", true}, ContainmentCase{"Empty", "", false},
                       ContainmentCase{"Absolute", "/a.wav", false},
                       ContainmentCase{"ParentInside", "samples/../a.wav", false},
                       ContainmentCase{"ParentAtEnd", "samples/..", false},
                       ContainmentCase{"ParentAlone", "..", false},
                       ContainmentCase{"Backslash", "samples\\a.wav", false},
                       ContainmentCase{"NulByte", std::string ("a.wav\0/../x", 11), false}),
    CaseName{});

TEST (PackFiles, ReadsWholeRegularFilesOnly)
{
    TempFolder dir;
    dir.write ("empty", std::string ());
    dir.write ("three", std::string ("abc"));
    ASSERT_EQ (::mkfifo ((dir / "fifo").c_str (), 0600), 0);
    // Starts with one stale byte, so that reading the empty file shows the buffer being replaced
    // and not just left alone.
    std::vector<std::uint8_t> out{9};
    EXPECT_TRUE (readWholeFile (dir / "empty", out));
    EXPECT_TRUE (out.empty ());
    EXPECT_TRUE (readWholeFile (dir / "three", out));
    EXPECT_EQ (out, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    EXPECT_FALSE (readWholeFile (dir / "none", out));
    EXPECT_TRUE (out.empty ());
    EXPECT_FALSE (readWholeFile (dir.path (), out)) << "a folder";
    EXPECT_FALSE (readWholeFile (dir / "fifo", out)) << "a FIFO neither blocks nor reads";
    // The limit is inclusive: three bytes are too many for a limit of 2 and fit a limit of 3.
    EXPECT_EQ (readFileUpTo (dir / "three", 2, out), FileRead::tooLarge);
    EXPECT_TRUE (out.empty ());
    EXPECT_EQ (readFileUpTo (dir / "three", 3, out), FileRead::ok);
}

TEST (PackFiles, APackFileMustResolveInsideThePack)
{
    TempFolder outside;
    outside.write ("secret", std::string ("x"));
    TempFolder pack;
    pack.write ("in/a", std::string ("a"));
    ASSERT_EQ (::symlink ((outside / "secret").c_str (), (pack / "link").c_str ()), 0);
    ASSERT_EQ (::symlink (outside.path ().c_str (), (pack / "out").c_str ()), 0);
    // A relative link target is resolved from the folder that holds the link, so this one stays in
    // the pack.
    ASSERT_EQ (::symlink ("in/a", (pack / "inner").c_str ()), 0);
    const std::string root = resolvedPath (pack.path ());
    std::vector<std::uint8_t> out;
    EXPECT_EQ (readPackFile (root, pack.path (), "in/a", 10, out), FileRead::ok);
    EXPECT_EQ (readPackFile (root, pack.path (), "inner", 10, out), FileRead::ok)
        << "a link that stays inside";
    EXPECT_EQ (readPackFile (root, pack.path (), "link", 10, out), FileRead::outside);
    EXPECT_EQ (readPackFile (root, pack.path (), "out/secret", 10, out), FileRead::outside);
    EXPECT_TRUE (out.empty ());
    // Being unreadable is kept apart from being outside: a missing file, a folder and an empty
    // root all give this result, the last even though the file exists.
    EXPECT_EQ (readPackFile (root, pack.path (), "none", 10, out), FileRead::unreadable);
    EXPECT_EQ (readPackFile (root, pack.path (), "in", 10, out), FileRead::unreadable);
    EXPECT_EQ (readPackFile ("", pack.path (), "in/a", 10, out), FileRead::unreadable);
}

TEST (Sha256Hex, MatchesTheStandardVectors)
{
    EXPECT_EQ (sha256Hex (nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string abc = "abc";
    EXPECT_EQ (sha256Hex (reinterpret_cast<const std::uint8_t*> (abc.data ()), abc.size ()),
               "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes need a second 64-byte block, because the padding byte and the 8-byte length
    // bring them to 65.
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ (sha256Hex (reinterpret_cast<const std::uint8_t*> (two.data ()), two.size ()),
               "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

} // namespace
} // namespace tevlo::test::banks
