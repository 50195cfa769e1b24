// The host identity the controller learns from the host application's name.
#pragma once

#include <cstdint>

#include "host_facts.h"

namespace tevlo
{

// The validator kind (HostFacts::validatorHost) a host name reveals: the
// first of "pluginval"/"Pluginval" 1, "auval" 3, "clap-validator" or
// "clap_validator" 2, "Validator"/"validator" 4, "Tevlo"/"tevlo" 5 found
// anywhere in the name; 0 for none or a null name.
std::uint8_t validatorHostForName (const char* hostName);

// Stores the host's name (cut to 127 bytes) and the validator kind it
// reveals in `facts`.
void recordHostIdentity (HostFacts& facts, const char* hostName);

} // namespace tevlo
