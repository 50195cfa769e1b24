/*
 * Feeds readStreamToEnd from a stream whose faults can be set, and checks what text comes back.
 * The parameterised cases vary text length and piece size; the single tests cover a failing read,
 * a false byte count and a stream without an end. Each test sets up a PieceStream of its own,
 * since position and read count only move forward.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "vst3/stream_text.h"

namespace tevlo::test::vst3
{
namespace
{

using namespace Steinberg;

// A stream over a text that hands out at most `piece` bytes per read, may
// claim more than it copied, may fail at a given read, or never end.
class PieceStream : public IBStream
{
  public:
    std::string text;
    int32 piece = 4096;
    int32 overclaim = 0;
    int failAtRead = -1;
    bool endless = false;

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) SMTG_OVERRIDE
    {
        // Reads are numbered from 0, and the default of -1 matches none of them.
        if (reads++ == failAtRead)
            return kResultFalse;
        int32 n = std::min (numBytes, piece);
        if (!endless)
            n = std::min<int32> (n, static_cast<int32> (text.size () - at));
        if (!endless)
            std::memcpy (buffer, text.data () + at, static_cast<std::size_t> (n));
        else
            std::memset (buffer, 'x', static_cast<std::size_t> (n));
        at += static_cast<std::size_t> (n);
        // An empty read stays at 0 despite the overclaim, so the end of the text is still
        // recognisable.
        if (numBytesRead)
            *numBytesRead = n + (n > 0 ? overclaim : 0);
        return kResultOk;
    }
    tresult PLUGIN_API write (void*, int32, int32*) SMTG_OVERRIDE { return kNotImplemented; }
    tresult PLUGIN_API seek (int64, int32, int64*) SMTG_OVERRIDE { return kNotImplemented; }
    tresult PLUGIN_API tell (int64*) SMTG_OVERRIDE { return kNotImplemented; }
    tresult PLUGIN_API queryInterface (const TUID, void**) SMTG_OVERRIDE { return kNoInterface; }
    // The streams live on the test's stack, so the counts are constant and never delete.
    uint32 PLUGIN_API addRef () SMTG_OVERRIDE { return 1; }
    uint32 PLUGIN_API release () SMTG_OVERRIDE { return 1; }

  private:
    std::size_t at = 0;
    int reads = 0;
};

// Cycles through the alphabet, so losing or repeating a 1000-byte piece shifts what follows by 12
// letters (1000 = 38 * 26 + 12) and the comparison fails.
std::string sample (std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char> ('a' + i % 26);
    return s;
}

struct PieceCase
{
    const char* name;
    std::size_t size;
    int32 piece;
};

class StreamTextPieces : public ::testing::TestWithParam<PieceCase>
{
};

// Short reads before the end do not end the stream.
TEST_P (StreamTextPieces, WholeTextArrivesWhateverThePieces)
{
    PieceStream stream;
    stream.text = sample (GetParam ().size);
    stream.piece = GetParam ().piece;
    // Old content must be replaced, even when the stream is empty.
    std::string got = "stale";
    ASSERT_TRUE (readStreamToEnd (&stream, got));
    EXPECT_EQ (got, stream.text);
}

INSTANTIATE_TEST_SUITE_P (Cases, StreamTextPieces,
                          ::testing::Values (PieceCase{"Empty", 0, 4096}, PieceCase{"OneRead", 100, 4096},
                                             PieceCase{"ExactlyOneBuffer", 4096, 4096},
                                             PieceCase{"SeveralBuffers", 9000, 4096},
                                             PieceCase{"ThreeBytesAtATime", 9000, 3},
                                             PieceCase{"ShortFirstRead", 5000, 1000}),
                          CaseName{});

TEST (StreamText, AFailedReadEndsTheText)
{
    PieceStream stream;
    stream.text = sample (10000);
    stream.piece = 1000;
    // Reads 0, 1 and 2 deliver 1000 bytes each and the fourth fails; those 3000 bytes are kept and
    // the call still succeeds.
    stream.failAtRead = 3;
    std::string got;
    ASSERT_TRUE (readStreamToEnd (&stream, got));
    EXPECT_EQ (got, stream.text.substr (0, 3000));
}

TEST (StreamText, AReadClaimingMoreThanAskedIsRefused)
{
    PieceStream stream;
    stream.text = sample (10000);
    // The stream claims 4096 bytes more than it copied; believing that would take in bytes it
    // never wrote.
    stream.overclaim = 4096;
    std::string got;
    EXPECT_FALSE (readStreamToEnd (&stream, got));
}

TEST (StreamText, AStreamThatNeverEndsIsRefused)
{
    PieceStream stream;
    stream.endless = true;
    std::string got;
    EXPECT_FALSE (readStreamToEnd (&stream, got));
    // Reading has to stop by itself, with at most 16 MiB collected.
    EXPECT_LE (got.size (), 16u * 1024 * 1024);
}

} // namespace
} // namespace tevlo::test::vst3
