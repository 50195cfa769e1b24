#include "helper_channel.h"

#include <cstring>

namespace tevlo
{

std::string helperLine (char kind, std::string_view payload)
{
    std::string line;
    line.reserve (payload.size () + 3);
    line.push_back (kind);
    line.push_back (' ');
    for (const char c : payload)
        line.push_back (c == '\n' || c == '\r' ? ' ' : c);
    line.push_back ('\n');
    return line;
}

void HelperLineReader::feed (const char* data, std::size_t size, std::vector<HelperRecord>& out)
{
    while (size > 0)
    {
        const void* lf = std::memchr (data, '\n', size);
        const std::size_t take = lf ? static_cast<std::size_t> (static_cast<const char*> (lf) - data) : size;
        if (!skipping)
        {
            if (pending.size () + take > cap)
            {
                skipping = true;
                pending.clear ();
            }
            else
                pending.append (data, take);
        }
        if (!lf)
            return;
        if (!skipping && pending.size () >= 2 && pending[1] == ' ')
            out.push_back ({pending[0], pending.substr (2)});
        pending.clear ();
        skipping = false;
        data += take + 1;
        size -= take + 1;
    }
}

} // namespace tevlo
