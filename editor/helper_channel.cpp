/*
 * Frames messages as lines of a kind character, a space and the payload, and puts such lines
 * together again from chunks of whatever size. Feeding "m ab" and then "c\n" gives one record of
 * kind m with payload "abc".
 */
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
    // A line break inside the payload would end the record early.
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
        if (!skipping_)
        {
            if (pending_.size () + take > cap_)
            {
                // The rest of an overlong line is dropped up to its line feed, even across calls.
                skipping_ = true;
                pending_.clear ();
            }
            else
                pending_.append (data, take);
        }
        if (!lf)
            return;
        if (!skipping_ && pending_.size () >= 2 && pending_[1] == ' ')
            out.push_back ({pending_[0], pending_.substr (2)});
        pending_.clear ();
        skipping_ = false;
        data += take + 1;
        size -= take + 1;
    }
}

} // namespace tevlo
