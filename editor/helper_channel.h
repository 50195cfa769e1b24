// The line protocol between the plug-in and its editor helper process over a
// socketpair. Every line is one record: a kind letter, a space, the payload,
// and a line feed. The plug-in sends "m <json>" (a message for the page) and
// "s <width> <height>" (a new size); the helper sends "m <json>" (a message
// the page posted) and "e <reason>" (the editor failed). Payloads never hold
// a raw line feed: the writer turns CR and LF into spaces, which leaves every
// valid JSON text its meaning.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tevlo
{

// The longest line either side accepts; longer ones are dropped whole.
inline constexpr std::size_t kHelperLineCap = 4u * 1024u * 1024u;

std::string helperLine (char kind, std::string_view payload);

struct HelperRecord
{
    char kind = 0;
    std::string payload;
};

// Cuts a byte stream into records. A line above the cap is skipped up to its
// line feed; a line without "<kind> " is dropped.
class HelperLineReader
{
  public:
    explicit HelperLineReader (std::size_t lineCap = kHelperLineCap) : cap_ (lineCap) {}

    // Appends bytes and moves every completed record to `out`.
    void feed (const char* data, std::size_t size, std::vector<HelperRecord>& out);

  private:
    std::size_t cap_;
    std::string pending_;
    bool skipping_ = false;
};

} // namespace tevlo
