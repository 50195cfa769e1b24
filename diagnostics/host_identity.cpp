/*
 * Turns the host application's name into facts: a UTF-16 name is reduced to ASCII, and a table of
 * substrings maps a name to a validator kind, which is stored beside it in HostFacts.
 */
#include "host_identity.h"

#include <cstring>

#include "bounded_text.h"

namespace tevlo
{

namespace
{

struct ValidatorRule
{
    const char* a;
    const char* b;
    std::uint8_t kind;
};

// First match wins: "clap-validator" must be tried before the bare
// "validator", and "pluginval" before everything.
constexpr ValidatorRule kValidatorRules[] = {
    {"pluginval", "Pluginval", 1}, {"auval", nullptr, 3}, {"clap-validator", "clap_validator", 2},
    {"Validator", "validator", 4}, {"Tevlo", "tevlo", 5},
};

bool contains (const char* text, const char* part)
{
    // A rule with a single spelling has a null second part, which must not reach strstr.
    return part != nullptr && std::strstr (text, part) != nullptr;
}

} // namespace

std::uint8_t validatorHostForName (const char* hostName)
{
    if (hostName == nullptr)
        return 0;
    for (const ValidatorRule& rule : kValidatorRules)
        if (contains (hostName, rule.a) || contains (hostName, rule.b))
            return rule.kind;
    return 0;
}

void asciiHostName (const char16_t* name, std::size_t units, char* out, std::size_t capacity)
{
    std::size_t n = 0;
    for (; name && n < units && n + 1 < capacity && name[n] != 0; ++n)
        out[n] = name[n] < 0x80 ? static_cast<char> (name[n]) : '?';
    out[n] = 0;
}

void recordHostIdentity (HostFacts& facts, const char* hostName)
{
    copyBoundedText (facts.hostName, sizeof facts.hostName, hostName);
    // Matches the stored copy, not the argument, so the kind agrees with the name kept.
    facts.validatorHost = validatorHostForName (facts.hostName);
}

} // namespace tevlo
