// The subcommands of tevlo-vst3host. Each takes the arguments after its name
// and returns the process exit status.
#pragma once

#include <string>
#include <vector>

namespace tevlo::hosting
{

int runList (const std::vector<std::string>& args);
int runRender (const std::vector<std::string>& args);
int runCheck (const std::vector<std::string>& args);

} // namespace tevlo::hosting
