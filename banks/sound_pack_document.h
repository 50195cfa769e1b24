// The sound-pack loader's own JSON reader: it builds the whole document as a
// tree that the loader then queries by key.
//
// Unlike the shell's streaming reader it keeps every member (an object is a
// map, so a repeated key keeps its last value), decodes \u escapes into
// UTF-8, and reads numbers as strtod does in the "C" locale. It never reads
// past the length it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tevlo
{

// Documents above this size are refused unread: the tree costs far more
// memory than the text, and no real manifest or instrument comes near it.
inline constexpr std::size_t kSoundPackDocumentMaxBytes = 4u * 1024u * 1024u;

// Values may sit at most this many levels below the root.
inline constexpr int kSoundPackDocumentMaxDepth = 32;

struct JsonValue
{
    static constexpr std::uint8_t TAG_NULL = 0;
    static constexpr std::uint8_t TAG_BOOLEAN = 1;
    static constexpr std::uint8_t TAG_NUMBER = 2;
    static constexpr std::uint8_t TAG_STRING = 3;
    static constexpr std::uint8_t TAG_ARRAY = 4;
    static constexpr std::uint8_t TAG_OBJECT = 5;

    std::uint8_t tag = TAG_NULL;
    bool boolean = false;
    double number = 0.0;
    std::string string;
    std::vector<JsonValue> array;
    // Ascending byte-wise by key.
    std::map<std::string, JsonValue> object;

    // The member of that key; null when this is not an object or has none.
    const JsonValue* find (const char* key) const;

    // The member's string when it exists and is a string, else `fallback`.
    std::string str (const char* key, const char* fallback) const;
};

// A cursor over [cur, end); nothing at or past `end` is ever looked at.
struct JsonReader
{
    const char* cur = nullptr;
    const char* end = nullptr;

    // One value at `depth` (the root is at 0), its leading white space included.
    bool value (JsonValue& out, int depth);
    // One string; the cursor must be at its opening quotation mark.
    bool string (std::string& out);
    // Steps past `text` when all its bytes are there.
    bool literal (const char* text);
};

// True when the bytes hold exactly one value with only white space around it.
// On false `out` holds whatever was built before the fault; discard it.
bool parseJsonDocument (const std::uint8_t* data, std::size_t size, JsonValue& out);

inline bool parseJsonDocument (const std::vector<std::uint8_t>& bytes, JsonValue& out)
{
    return parseJsonDocument (bytes.data (), bytes.size (), out);
}

} // namespace tevlo
