// The host identity the controller learns from the host application's name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_facts.h"

namespace tevlo
{

// The validator kind (HostFacts::validatorHost) a host name reveals: the
// first of "pluginval"/"Pluginval" 1, "auval" 3, "clap-validator" or
// "clap_validator" 2, "Validator"/"validator" 4, "Tevlo"/"tevlo" 5 found
// anywhere in the name; 0 for none or a null name.
std::uint8_t validatorHostForName (const char* hostName);

// The host's UTF-16 name (at most `units` units, ending at the first 0) as
// ASCII into `out` of `capacity` bytes (at least 1), always terminated: every
// unit at or above 0x80 becomes '?', so what follows is valid UTF-8.
void asciiHostName (const char16_t* name, std::size_t units, char* out, std::size_t capacity);

// Stores the host's name (cut to 127 bytes) and the validator kind it
// reveals in `facts`.
void recordHostIdentity (HostFacts& facts, const char* hostName);

} // namespace tevlo
