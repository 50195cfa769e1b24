// The scenarios `check` runs on a bundle. Each loads the module afresh, does
// what a careful host does in one situation and says whether the plug-in
// behaved; what a plug-in legitimately lacks makes a scenario not applicable,
// which passes.
#pragma once

#include <string>
#include <vector>

namespace tevlo::hosting
{

struct CheckTarget
{
    std::string bundle;
    std::string classSelector;
};

struct Outcome
{
    bool passed = true;
    std::string text; // the note of a pass, the reason of a failure

    static Outcome pass (std::string note = {}) { return {true, std::move (note)}; }
    static Outcome notApplicable (const std::string& why) { return {true, "n/a: " + why}; }
    static Outcome fail (std::string reason) { return {false, std::move (reason)}; }
};

struct Scenario
{
    const char* name;
    Outcome (*run) (const CheckTarget&);
};

const std::vector<Scenario>& checkScenarios ();

} // namespace tevlo::hosting
