// Reading a whole state stream into memory, and writing one out.
#pragma once

#include <string>

#include "pluginterfaces/base/ibstream.h"

namespace tevlo
{

// Reads `stream` in pieces of 4096 bytes until a read fails or returns no
// bytes. A read may return fewer bytes than asked for before the end; that
// does not end the stream. False (and `text` incomplete) when a read claims
// more bytes than were asked for or the stream grows past 16 MiB, far beyond
// any state this plug-in writes.
bool readStreamToEnd (Steinberg::IBStream* stream, std::string& text);

// Writes `text` with one write. A stream that took only part of it has lost
// the state: kResultFalse then, else the stream's own result.
Steinberg::tresult writeWholeText (Steinberg::IBStream* stream, const std::string& text);

} // namespace tevlo
