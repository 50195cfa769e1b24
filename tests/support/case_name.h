// Names each case of a parameterised suite by its `name` field, so a test's
// name says which row of the table failed, and prints a case as that name in
// failure messages (a file's namespace of cases takes PrintTo with a using
// declaration, where the printer looks for it).
#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace tevlo::test
{

struct CaseName
{
    template <typename Case> std::string operator() (const testing::TestParamInfo<Case>& info) const
    {
        return std::string (info.param.name);
    }
};

template <typename Case>
requires requires (const Case& c, std::ostream& os)
{
    os << c.name;
}
void PrintTo (const Case& c, std::ostream* os)
{
    *os << c.name;
}

} // namespace tevlo::test
