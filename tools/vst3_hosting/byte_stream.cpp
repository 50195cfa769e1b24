/*
 * Implements a growable byte stream in memory with one cursor for reading and writing. Reads stop
 * at the end of the data, writes overwrite and then extend it, and seeks may go past the end.
 * Arguments and the size limit are checked before the cursor or the bytes change, so a refused
 * call leaves both as they were.
 */
#include "tools/vst3_hosting/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace tevlo::hosting
{

using namespace Steinberg;

namespace
{
// State blobs beyond this are refused rather than grown into.
constexpr int64 kMaxStreamBytes = int64{1} << 30;
} // namespace

tresult PLUGIN_API ByteStream::read (void* buffer, int32 numBytes, int32* numBytesRead)
{
    // Zeroed first, so a refused call also reports that nothing was read.
    if (numBytesRead)
        *numBytesRead = 0;
    if (numBytes < 0 || (numBytes > 0 && buffer == nullptr))
        return kInvalidArgument;
    auto size = static_cast<int64> (bytes_.size ());
    // A cursor past the end must give zero, not a negative count.
    int64 available = cursor_ < size ? size - cursor_ : 0;
    auto count = static_cast<int32> (std::min<int64> (numBytes, available));
    if (count > 0)
        std::memcpy (buffer, bytes_.data () + cursor_, static_cast<std::size_t> (count));
    cursor_ += count;
    if (numBytesRead)
        *numBytesRead = count;
    return kResultOk;
}

tresult PLUGIN_API ByteStream::write (void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytesWritten)
        *numBytesWritten = 0;
    if (numBytes < 0 || (numBytes > 0 && buffer == nullptr))
        return kInvalidArgument;
    if (cursor_ + numBytes > kMaxStreamBytes)
        return kOutOfMemory;
    auto end = static_cast<std::size_t> (cursor_ + numBytes);
    // Growing fills any gap with zeros: with 1 byte stored and the cursor at 10, writing 2 bytes
    // makes the size 12 and bytes 1 to 9 zero.
    if (end > bytes_.size ())
        bytes_.resize (end);
    if (numBytes > 0)
        std::memcpy (bytes_.data () + cursor_, buffer, static_cast<std::size_t> (numBytes));
    cursor_ += numBytes;
    if (numBytesWritten)
        *numBytesWritten = numBytes;
    return kResultOk;
}

tresult PLUGIN_API ByteStream::seek (int64 pos, int32 mode, int64* result)
{
    int64 base = 0;
    switch (mode)
    {
    case kIBSeekSet:
        base = 0;
        break;
    case kIBSeekCur:
        base = cursor_;
        break;
    case kIBSeekEnd:
        base = static_cast<int64> (bytes_.size ());
        break;
    default:
        return kInvalidArgument;
    }
    int64 target = base + pos;
    // A target past the current size is allowed and does not grow the stream; only a later write
    // does.
    if (target < 0 || target > kMaxStreamBytes)
        return kInvalidArgument;
    cursor_ = target;
    if (result)
        *result = cursor_;
    return kResultOk;
}

tresult PLUGIN_API ByteStream::tell (int64* pos)
{
    if (pos == nullptr)
        return kInvalidArgument;
    *pos = cursor_;
    return kResultOk;
}

tresult PLUGIN_API ByteStream::getStreamSize (int64& size)
{
    size = static_cast<int64> (bytes_.size ());
    return kResultOk;
}

tresult PLUGIN_API ByteStream::setStreamSize (int64 size)
{
    if (size < 0 || size > kMaxStreamBytes)
        return kInvalidArgument;
    // The cursor stays put. After shrinking from 8 to 4 with the cursor at 6, reads give nothing
    // and a write zero-fills bytes 4 and 5.
    bytes_.resize (static_cast<std::size_t> (size));
    return kResultOk;
}

} // namespace tevlo::hosting
