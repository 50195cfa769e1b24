// Fuzzes the state-chunk reader: no crash, no sanitizer report, and every
// document that parses writes back to a document that parses to the same
// chunk (in the form the writer can express).
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "formats/state_chunk.h"
#include "support/json_check.h"
#include "support/state_chunk_roundtrip.h"

using namespace tevlo;

namespace
{

void failWith (const char* what, const std::string& detail)
{
    std::fprintf (stderr, "%s: %s\n", what, detail.c_str ());
    std::abort ();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // libFuzzer hands over a heap copy of exactly `size` bytes.
    StateChunk chunk;
    if (!parseStateJson (reinterpret_cast<const char*> (data), size, chunk))
        return 0;
    const std::string text = test::writeChunk (chunk);
    if (!nlohmann::json::accept (test::withHighBytesReplaced (text)))
        failWith ("written state is not JSON", text);
    StateChunk back;
    if (!parseStateJson (text.data (), text.size (), back))
        failWith ("written state does not parse", text);
    const std::string diff = test::chunkDifference (back, test::canonicalChunk (chunk));
    if (!diff.empty ())
        failWith ("state changed on its way back", diff + " in " + text);
    // And again from what came back.
    const std::string again = test::writeChunk (back);
    StateChunk third;
    if (!parseStateJson (again.data (), again.size (), third) ||
        !test::chunkDifference (third, test::canonicalChunk (back)).empty ())
        failWith ("state changed on its second way back", again);
    return 0;
}
