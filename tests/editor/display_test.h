// A controller test with a top-level X11 window of W x H for an editor, left
// out when there is no display.
#pragma once

#include <gtest/gtest.h>

#include "support/controller_harness.h"
#include "x11_test_window.h"

namespace tevlo::test::editor
{

template <int W, int H> class DisplayTest : public ControllerTest
{
  protected:
    void SetUp () override
    {
        if (!window.valid ())
            GTEST_SKIP () << "no X display";
        ControllerTest::SetUp ();
    }

    X11TestWindow window{W, H};
};

} // namespace tevlo::test::editor
