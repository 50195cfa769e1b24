// Fuzzes the pad-override reader, alone and at the start of a longer text:
// no crash, no sanitizer report, and a list that parses writes back to a
// document that parses to the same list.
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "formats/json_reader.h"
#include "formats/pad_overrides.h"
#include "support/json_check.h"
#include "support/state_chunk_roundtrip.h"

using namespace tevlo;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*> (data);

    // The map reader on its own must stay inside the text as well.
    Reader prefix (text, size);
    SamplerPadOverrides partial;
    (void)parsePadOverrideMap (prefix, partial);
    if (prefix.cur > prefix.end)
        std::abort ();

    SamplerPadOverrides pads;
    if (!parseSamplerPadOverridesJson (text, size, pads))
        return 0;
    std::string out;
    writeSamplerPadOverridesJson (out, pads);
    if (!nlohmann::json::accept (test::withHighBytesReplaced (out)))
    {
        std::fprintf (stderr, "written pads are not JSON: %s\n", out.c_str ());
        std::abort ();
    }
    SamplerPadOverrides back;
    if (!parseSamplerPadOverridesJson (out.data (), out.size (), back) ||
        !(back == test::canonicalPads (pads)))
    {
        std::fprintf (stderr, "pads changed on their way back: %s\n", out.c_str ());
        std::abort ();
    }
    return 0;
}
