// Names each case of a parameterised suite by its `name` field, so a test's
// name says which row of the table failed.
#pragma once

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

} // namespace tevlo::test
