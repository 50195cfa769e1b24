// The product bundle's editor as a host opens it: the bundle loaded like a
// Linux DAW loads it, createView("editor") finding the page folder and the
// helper beside its shared object, the view embedded into an X11 window.
#include <dlfcn.h>
#include <string>

#include <gtest/gtest.h>

#include "pluginterfaces/gui/iplugview.h"
#include "support/poll_run_loop.h"
#include "tools/vst3_hosting/module.h"
#include "tools/vst3_hosting/plugin_instance.h"
#include "x11_test_window.h"

namespace tevlo::test::editor
{
namespace
{

using namespace Steinberg;

TEST (BundleEditor, FindsItsPageFolderBesideTheSharedObject)
{
    void* image = dlopen (TEVLO_BUNDLE_BINARY, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE (image, nullptr) << dlerror ();
    using RootFn = const char* (*)();
    auto root = reinterpret_cast<RootFn> (dlsym (image, "tevloPluginUiRootForDiagnostics"));
    ASSERT_NE (root, nullptr);
    char expected[PATH_MAX];
    ASSERT_NE (realpath (TEVLO_BUNDLE_PATH "/Contents/Resources/ui", expected), nullptr);
    EXPECT_STREQ (root (), expected);
    dlclose (image);
}

TEST (BundleEditor, OpensInAHostWindowAndCloses)
{
    test::editor::X11TestWindow window (960, 600);
    if (!window.valid ())
        GTEST_SKIP () << "no X display";
    hosting::HostContext context;
    std::string error;
    auto module = hosting::Module::load (TEVLO_BUNDLE_PATH, &context, error);
    ASSERT_TRUE (module) << error;
    const auto classes = module->classes ();
    const hosting::ClassEntry* effect = hosting::findEffectClass (classes, "");
    ASSERT_NE (effect, nullptr);
    {
        // Declared first: the controller keeps the run loop it was handed
        // until the instance is terminated, after the view has gone.
        test::PollRunLoop loop;
        auto instance = hosting::PluginInstance::create (*module, *effect, context, {}, error);
        ASSERT_TRUE (instance) << error;
        auto view = owned (instance->controller ()->createView (Vst::ViewType::kEditor));
        ASSERT_TRUE (view);
        view->setFrame (&loop);
        ASSERT_EQ (view->attached (window.parentHandle (), kPlatformTypeX11EmbedWindowID), kResultOk);
        EXPECT_TRUE (loop.runUntil ([&] { return window.childWidth () == 960u; }, 30.0));
        // Long enough for the page to load, greet and draw.
        loop.runUntil ([] { return false; }, 1.5);
        EXPECT_TRUE (window.writeScreenshot (TEVLO_SCREENSHOT_DIR "/bundle_editor.png"));
        EXPECT_EQ (view->removed (), kResultOk);
        view->setFrame (nullptr);
    }
    EXPECT_TRUE (module->unload ());
}

} // namespace
} // namespace tevlo::test::editor
