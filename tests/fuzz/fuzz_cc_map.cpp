// Fuzzes the CC-map reader: no crash, no sanitizer report, and a map that
// parses writes back to a document that parses to the same map.
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "support/json_check.h"

#include "formats/cc_map.h"

using namespace tevlo;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    CcMap map;
    if (!parseCcMapJson (reinterpret_cast<const char*> (data), size, map))
        return 0;
    std::string out;
    writeCcMapJson (out, map);
    if (!nlohmann::json::accept (test::withHighBytesReplaced (out)))
    {
        std::fprintf (stderr, "written map is not JSON: %s\n", out.c_str ());
        std::abort ();
    }
    CcMap back;
    if (!parseCcMapJson (out.data (), out.size (), back) || !ccMapsEqual (back, map))
    {
        std::fprintf (stderr, "map changed on its way back: %s\n", out.c_str ());
        std::abort ();
    }
    return 0;
}
