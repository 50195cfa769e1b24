/*
 * Tests how a plug-in's two state blobs are packed into bytes, unpacked again and kept in a file.
 * One test pins the exact byte layout, and the round trips and malformed inputs build on that
 * layout. A failed decode must name its reason and leave the caller's state untouched. The file
 * tests work in a temporary directory that is made and removed around each test.
 */
#include "support/case_name.h"
#include "tools/vst3_hosting/state_container.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace tevlo::hosting
{
namespace
{

using tevlo::test::CaseName;
using Bytes = std::vector<std::uint8_t>;

TEST (StateContainer, EncodesMagicVersionAndTwoLengthPrefixedBlobs)
{
    SavedState state{{0xAA, 0xBB}, {0xCC}};
    // Four magic bytes, version 1, then each blob behind its length. Numbers take four bytes,
    // lowest first, so 2, 0, 0, 0 announces the two bytes AA BB.
    Bytes expected = {'T', 'V', 'S', 'T', 1, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB, 1, 0, 0, 0, 0xCC};
    EXPECT_EQ (encodeState (state), expected);
}

class StateRoundTrip : public ::testing::TestWithParam<SavedState>
{
};

TEST_P (StateRoundTrip, DecodesWhatItEncodes)
{
    // Starts out filled, so decoding an empty blob has to clear the old content to pass.
    SavedState read{{9}, {9}};
    std::string error;
    ASSERT_TRUE (decodeState (encodeState (GetParam ()), read, error)) << error;
    EXPECT_EQ (read, GetParam ());
}

// 70000 bytes is more than a 16-bit length can express, so the upper length bytes are tested too.
INSTANTIATE_TEST_SUITE_P (Cases, StateRoundTrip,
                          ::testing::Values (SavedState{}, SavedState{{1, 2, 3}, {}}, SavedState{{}, {4, 5}},
                                             SavedState{Bytes (70000, 0x5A), Bytes (3, 0)}));

struct BadFile
{
    const char* name;
    Bytes bytes;
    const char* reason;
};

class StateRejects : public ::testing::TestWithParam<BadFile>
{
};

TEST_P (StateRejects, MalformedFileAndLeavesOutputAlone)
{
    // These values must survive the failure, which rules out filling the output while still
    // parsing.
    SavedState read{{7}, {8}};
    std::string error;
    EXPECT_FALSE (decodeState (GetParam ().bytes, read, error));
    EXPECT_NE (error.find (GetParam ().reason), std::string::npos) << error;
    EXPECT_EQ (read, (SavedState{{7}, {8}}));
}

// HugeLength guards the bounds check: offset 12 plus 0xFFFFFFFF wraps to 11 in 32 bits and would
// seem to fit. TrailingBytes has 17 bytes where two empty blobs use 16.
INSTANTIATE_TEST_SUITE_P (
    Cases, StateRejects,
    ::testing::Values (
        BadFile{"Empty", {}, "magic"}, BadFile{"WrongMagic", {'T', 'V', 'S', 'X', 1, 0, 0, 0}, "magic"},
        BadFile{"NoVersion", {'T', 'V', 'S', 'T', 1}, "truncated"},
        BadFile{"OtherVersion", {'T', 'V', 'S', 'T', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "version 2"},
        BadFile{"NoLengths", {'T', 'V', 'S', 'T', 1, 0, 0, 0}, "truncated"},
        BadFile{"BlobPastEnd", {'T', 'V', 'S', 'T', 1, 0, 0, 0, 5, 0, 0, 0, 1, 2}, "truncated"},
        BadFile{"HugeLength", {'T', 'V', 'S', 'T', 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, "truncated"},
        BadFile{"SecondLengthMissing", {'T', 'V', 'S', 'T', 1, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0}, "truncated"},
        BadFile{"TrailingBytes", {'T', 'V', 'S', 'T', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "after"}),
    CaseName{});

class StateFile : public ::testing::Test
{
  protected:
    void SetUp () override
    {
        // The process id keeps test processes running side by side out of each other's directory.
        dir_ = std::filesystem::temp_directory_path () / ("tevlo_state_test_" + std::to_string (getpid ()));
        std::filesystem::create_directories (dir_);
    }
    void TearDown () override { std::filesystem::remove_all (dir_); }
    std::filesystem::path dir_;
};

TEST_F (StateFile, WritesAndReadsBack)
{
    SavedState state{{1, 2, 3, 4}, {5}};
    std::string error;
    std::string path = (dir_ / "s.tvst").string ();
    ASSERT_TRUE (writeStateFile (path, state, error)) << error;
    SavedState read;
    ASSERT_TRUE (readStateFile (path, read, error)) << error;
    EXPECT_EQ (read, state);
}

TEST_F (StateFile, MissingAndForeignFilesFail)
{
    SavedState read;
    std::string error;
    EXPECT_FALSE (readStateFile ((dir_ / "missing").string (), read, error));
    // The temporary stream closes at the end of the statement, so the content is on file before
    // the read.
    std::ofstream ((dir_ / "foreign").string ()) << "RIFF....WAVE";
    EXPECT_FALSE (readStateFile ((dir_ / "foreign").string (), read, error));
    EXPECT_NE (error.find ("magic"), std::string::npos);
}

} // namespace
} // namespace tevlo::hosting
