/*
 * Runs a table of addresses through navigationAllowed () and checks that just those with the
 * page's own scheme are let through, one named test per row.
 */
#include <string>

#include <gtest/gtest.h>

#include "editor/navigation_policy.h"

namespace tevlo::test::editor
{
namespace
{

// name becomes the end of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct NavigationCase
{
    const char* name;
    const char* uri;
    bool allowed;
};

class NavigationPolicy : public testing::TestWithParam<NavigationCase>
{
};

TEST_P (NavigationPolicy, OnlyThePageSchemeIsAllowed)
{
    EXPECT_EQ (navigationAllowed (GetParam ().uri), GetParam ().allowed);
}

// The scheme has to match as a whole: "tevlo-uix" merely begins with it and "tevlo" is merely its
// beginning, and both are refused. Capitals pass, as URI schemes ignore case.
INSTANTIATE_TEST_SUITE_P (
    Table, NavigationPolicy,
    testing::Values (NavigationCase{"PageIndex", "tevlo-ui://bundle-0123456789abcdef/index.html", true},
                     NavigationCase{"OtherPageFile", "tevlo-ui://bundle-0123456789abcdef/help.html#x", true},
                     NavigationCase{"SchemeInCapitals", "TEVLO-UI://bundle-1/index.html", true},
                     NavigationCase{"Https", "https://example.com/", false},
                     NavigationCase{"Http", "http://127.0.0.1:8080/", false},
                     NavigationCase{"File", "file:///etc/passwd", false},
                     NavigationCase{"Data", "data:text/html,<script>1</script>", false},
                     NavigationCase{"Javascript", "javascript:alert(1)", false},
                     NavigationCase{"AboutBlank", "about:blank", false},
                     NavigationCase{"LongerSchemeWithSamePrefix", "tevlo-uix://bundle-1/index.html", false},
                     NavigationCase{"ShorterScheme", "tevlo://bundle-1/index.html", false},
                     NavigationCase{"NoScheme", "index.html", false}, NavigationCase{"Empty", "", false}),
    [] (const testing::TestParamInfo<NavigationCase>& info) { return std::string (info.param.name); });

} // namespace
} // namespace tevlo::test::editor
