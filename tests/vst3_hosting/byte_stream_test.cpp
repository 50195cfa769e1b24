/*
 * Exercises an in-memory byte stream through the SDK's stream calls, where reads, writes and seeks
 * share one cursor. Each test owns a fresh stream, moves the cursor, then checks the result code
 * together with the reported count, position or stored bytes. Running out of data counts as
 * success with a smaller count, while bad arguments must fail.
 */
#include "tools/vst3_hosting/byte_stream.h"

#include <gtest/gtest.h>

namespace tevlo::hosting
{
namespace
{

using namespace Steinberg;

TEST (ByteStream, ReadStopsAtTheEnd)
{
    IPtr<ByteStream> stream = owned (new ByteStream ({1, 2, 3}));
    char buffer[8] = {};
    int32 got = -1;
    ASSERT_EQ (stream->read (buffer, 2, &got), kResultOk);
    EXPECT_EQ (got, 2);
    // One byte is left, so asking for 8 yields 1, stored at buffer[0] because every call fills its
    // buffer from the start.
    ASSERT_EQ (stream->read (buffer, 8, &got), kResultOk);
    EXPECT_EQ (got, 1);
    EXPECT_EQ (buffer[0], 3);
    ASSERT_EQ (stream->read (buffer, 8, &got), kResultOk);
    EXPECT_EQ (got, 0);
}

TEST (ByteStream, WritesOverwriteAndExtend)
{
    IPtr<ByteStream> stream = owned (new ByteStream ({1, 2, 3}));
    int64 pos = 0;
    ASSERT_EQ (stream->seek (2, IBStream::kIBSeekSet, &pos), kResultOk);
    char data[] = {9, 8};
    int32 written = 0;
    ASSERT_EQ (stream->write (data, 2, &written), kResultOk);
    EXPECT_EQ (written, 2);
    // Writing from position 2 replaces the 3 with 9, then grows the stream by one byte for the 8.
    EXPECT_EQ (stream->bytes (), (std::vector<std::uint8_t>{1, 2, 9, 8}));
}

TEST (ByteStream, SeeksFromEachOriginAndRefusesBeforeStart)
{
    IPtr<ByteStream> stream = owned (new ByteStream ({1, 2, 3, 4}));
    int64 pos = -1;
    ASSERT_EQ (stream->seek (-1, IBStream::kIBSeekEnd, &pos), kResultOk);
    EXPECT_EQ (pos, 3);
    ASSERT_EQ (stream->seek (-2, IBStream::kIBSeekCur, &pos), kResultOk);
    EXPECT_EQ (pos, 1);
    // 1 - 5 would land at -4; the refused seek must leave the cursor at 1, as tell confirms.
    EXPECT_NE (stream->seek (-5, IBStream::kIBSeekCur, &pos), kResultOk);
    ASSERT_EQ (stream->tell (&pos), kResultOk);
    EXPECT_EQ (pos, 1);
    EXPECT_NE (stream->seek (0, 7, &pos), kResultOk);
}

TEST (ByteStream, ReadingPastASeekBeyondTheEndGivesNothing)
{
    IPtr<ByteStream> stream = owned (new ByteStream ({1}));
    int64 pos = 0;
    ASSERT_EQ (stream->seek (10, IBStream::kIBSeekSet, &pos), kResultOk);
    char buffer[4];
    int32 got = -1;
    ASSERT_EQ (stream->read (buffer, 4, &got), kResultOk);
    EXPECT_EQ (got, 0);
}

TEST (ByteStream, RefusesNegativeCounts)
{
    IPtr<ByteStream> stream = owned (new ByteStream);
    char buffer[4];
    int32 n = 0;
    EXPECT_NE (stream->read (buffer, -1, &n), kResultOk);
    EXPECT_NE (stream->write (buffer, -1, &n), kResultOk);
}

} // namespace
} // namespace tevlo::hosting
