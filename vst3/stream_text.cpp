/*
 * Moves state text between a host stream and a string; the reader collects pieces of any size,
 * while the writer makes a single call and checks its count.
 */
#include "vst3/stream_text.h"

#include <cstddef>

namespace tevlo
{

namespace
{

constexpr Steinberg::int32 kReadBytes = 4096;
constexpr std::size_t kLimitBytes = 16u * 1024 * 1024;

} // namespace

bool readStreamToEnd (Steinberg::IBStream* stream, std::string& text)
{
    text.clear ();
    char buffer[kReadBytes];
    for (;;)
    {
        Steinberg::int32 got = 0;
        // A failed read ends the loop just like the end of the stream, so the caller gets true
        // with the text read so far.
        if (stream->read (buffer, kReadBytes, &got) != Steinberg::kResultOk || got <= 0)
            return true;
        // Checked before appending, so a count above 4096 never reads past the buffer. A total of
        // exactly 16777216 bytes still passes; one more is refused.
        if (got > kReadBytes || text.size () + static_cast<std::size_t> (got) > kLimitBytes)
            return false;
        text.append (buffer, static_cast<std::size_t> (got));
    }
}

Steinberg::tresult writeWholeText (Steinberg::IBStream* stream, const std::string& text)
{
    Steinberg::int32 written = 0;
    const Steinberg::tresult result = stream->write (const_cast<char*> (text.data ()),
                                                     static_cast<Steinberg::int32> (text.size ()), &written);
    // written starts at zero, so a stream that reports success without setting it counts as a
    // partial write unless the text is empty.
    if (result == Steinberg::kResultOk && written != static_cast<Steinberg::int32> (text.size ()))
        return Steinberg::kResultFalse;
    return result;
}

} // namespace tevlo
