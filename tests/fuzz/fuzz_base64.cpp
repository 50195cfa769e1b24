// Fuzzes base64 both ways: decoding arbitrary text stays inside it and
// within its limit, and whatever decodes (or any bytes at all) encodes to a
// text that decodes to the same bytes.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "formats/base64.h"

using namespace tevlo;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    const std::size_t limit = size > 0 ? data[0] * 4u : 0u;
    std::vector<std::uint8_t> decoded;
    if (base64Decode (text, decoded, limit))
    {
        if (decoded.size () > limit || decoded.size () != size / 4 * 3 - (size && text[size - 1] == '=') -
                                                              (size > 1 && text[size - 2] == '='))
            std::abort ();
        std::string again;
        base64Append (again, decoded.data (), decoded.size ());
        std::vector<std::uint8_t> twice;
        if (!base64Decode (again, twice, decoded.size ()) || twice != decoded)
            std::abort ();
    }

    std::string encoded;
    base64Append (encoded, data, size);
    if (encoded.size () != (size + 2) / 3 * 4)
        std::abort ();
    std::vector<std::uint8_t> back;
    if (!base64Decode (encoded, back, size) || back != std::vector<std::uint8_t> (data, data + size))
        std::abort ();
    return 0;
}
