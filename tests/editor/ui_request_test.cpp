/*
 * Checks which files serveUiRequest () hands to the page and under which type. A temporary folder
 * tree holds the page's files, neighbours outside the page folder and links in both directions; a
 * table of request paths is then run against it. Refused requests must come back without any
 * bytes. The path table shares one tree for the whole suite, while the type test builds its own.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "editor/ui_request.h"

namespace tevlo::test::editor
{
namespace
{

namespace fs = std::filesystem;

// Kept small so that files of exactly 64 and of 65 bytes can show on which side of the limit a
// file is refused.
constexpr std::size_t kTestCap = 64;

// A bundle's Contents with a page folder, a sibling folder whose name starts
// like it, and files outside both.
class UiFolder
{
  public:
    UiFolder ()
    {
        // mkdtemp () writes the final name into this buffer, so it must be a writable array and
        // not a string literal.
        char pattern[] = "/tmp/tevlo-ui-XXXXXX";
        contents = mkdtemp (pattern);
        root = contents / "ui";
        // Creates "ui" along with "css". The folders must exist before the files are written,
        // since a file stream doesn't create them.
        fs::create_directories (root / "css");
        fs::create_directories (contents / "ui-other");
        write (root / "index.html", "<html></html>");
        write (root / "css" / "app.css", "body{}");
        write (root / "App.JS", "1;");
        write (root / "blob.bin", "\x01\x02");
        write (root / "big.txt", std::string (kTestCap + 1, 'x'));
        write (root / "cap.txt", std::string (kTestCap, 'y'));
        write (contents / "Info.plist", "secret");
        write (contents / "ui-other" / "page.html", "other");
        // A relative link target is resolved from the folder that holds the link, so this one
        // leads out of "ui" to Info.plist beside it.
        fs::create_symlink ("../Info.plist", root / "link-out.txt");
        fs::create_symlink ("index.html", root / "link-in.html");
    }
    // Removes the links themselves without following them.
    ~UiFolder () { fs::remove_all (contents); }

    fs::path contents;
    fs::path root;

  private:
    static void write (const fs::path& p, const std::string& bytes)
    {
        std::ofstream (p, std::ios::binary) << bytes;
    }
};

struct PathCase
{
    const char* name;
    // A std::string, because one case has a null byte in the middle, where a C string would end.
    std::string path;
    bool served;
    const char* body; // expected bytes when served (null: not compared)
};

class UiRequestPaths : public testing::TestWithParam<PathCase>
{
  protected:
    // Built once before the first case and deleted after the last. The cases share it, so they
    // must only read from it.
    static void SetUpTestSuite () { folder = new UiFolder (); }
    static void TearDownTestSuite () { delete folder; }
    static UiFolder* folder;
};

UiFolder* UiRequestPaths::folder = nullptr;

TEST_P (UiRequestPaths, ServesOnlyRegularFilesInsideTheFolder)
{
    const PathCase& c = GetParam ();
    const UiFile file = serveUiRequest (folder->root.string (), c.path, kTestCap);
    EXPECT_EQ (file.found, c.served);
    if (c.served && c.body)
    {
        // Braced: the assertion expands to an if/else of its own.
        EXPECT_EQ (file.bytes, c.body);
    }
    if (!c.served)
    {
        // Braced: the assertion expands to an if/else of its own.
        EXPECT_TRUE (file.bytes.empty ());
    }
}

// "ui-other" begins like "ui", so comparing paths as mere text prefixes would let it through.
// "%61" is an escaped "a", and "%2e%2e" an escaped "..", which must be refused like the plain one.
// The raw null case passes its length, 11 + 1 + 4 = 16, because the literal would otherwise end at
// the null byte.
INSTANTIATE_TEST_SUITE_P (
    Table, UiRequestPaths,
    testing::Values (PathCase{"PlainFile", "/index.html", true, "<html></html>"},
                     PathCase{"EmptyPathIsIndex", "", true, "<html></html>"},
                     PathCase{"RootPathIsIndex", "/", true, "<html></html>"},
                     PathCase{"NestedFile", "/css/app.css", true, "body{}"},
                     PathCase{"DotsInsideStayInside", "/css/../index.html", true, "<html></html>"},
                     PathCase{"EscapedName", "/css/%61pp.css", true, "body{}"},
                     PathCase{"LinkInsideFolder", "/link-in.html", true, "<html></html>"},
                     PathCase{"ClimbToBundle", "/../Info.plist", false, nullptr},
                     PathCase{"EscapedClimb", "/%2e%2e/Info.plist", false, nullptr},
                     PathCase{"ClimbToSiblingWithSamePrefix", "/../ui-other/page.html", false, nullptr},
                     PathCase{"AbsolutePathStaysUnderRoot", "//etc/passwd", false, nullptr},
                     PathCase{"LinkOutOfFolder", "/link-out.txt", false, nullptr},
                     PathCase{"Directory", "/css", false, nullptr},
                     PathCase{"FolderItself", "/.", false, nullptr},
                     PathCase{"Missing", "/missing.html", false, nullptr},
                     PathCase{"AtSizeCap", "/cap.txt", true, nullptr},
                     PathCase{"OverSizeCap", "/big.txt", false, nullptr},
                     PathCase{"RawNul", std::string ("/index.html\0.txt", 16), false, nullptr},
                     PathCase{"EscapedNul", "/index.html%00.txt", false, nullptr},
                     PathCase{"BrokenEscape", "/index.htm%6", false, nullptr}),
    [] (const testing::TestParamInfo<PathCase>& info) { return std::string (info.param.name); });

TEST (UiRequest, MissingRootServesNothing)
{
    // An empty root must not fall back to some other folder, and a root that doesn't exist is
    // answered with "not found".
    EXPECT_FALSE (serveUiRequest ("", "/index.html").found);
    EXPECT_FALSE (serveUiRequest ("/nonexistent/tevlo/ui", "/index.html").found);
}

TEST (UiRequest, TypeFollowsTheRequestedName)
{
    UiFolder folder;
    EXPECT_EQ (serveUiRequest (folder.root.string (), "/index.html").mimeType, "text/html");
    // The extension is matched without regard to case.
    EXPECT_EQ (serveUiRequest (folder.root.string (), "/App.JS").mimeType, "text/javascript");
    EXPECT_EQ (serveUiRequest (folder.root.string (), "/blob.bin").mimeType, "application/octet-stream");
}

TEST (UiMimeType, ExtensionTable)
{
    EXPECT_STREQ (uiMimeType ("a.css"), "text/css");
    EXPECT_STREQ (uiMimeType ("a.HTM"), "text/html");
    EXPECT_STREQ (uiMimeType ("a.mjs"), "text/javascript");
    EXPECT_STREQ (uiMimeType ("a.map"), "application/json");
    EXPECT_STREQ (uiMimeType ("a.svg"), "image/svg+xml");
    EXPECT_STREQ (uiMimeType ("a.woff2"), "font/woff2");
    EXPECT_STREQ (uiMimeType ("a.wasm"), "application/wasm");
    // The dot belongs to the folder's name, so the file counts as having no extension. A name that
    // ends in its dot is treated the same way.
    EXPECT_STREQ (uiMimeType ("dir.d/noext"), "application/octet-stream");
    EXPECT_STREQ (uiMimeType ("a."), "application/octet-stream");
}

} // namespace
} // namespace tevlo::test::editor
