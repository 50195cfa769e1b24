/*
 * Finds the plug-in's own code file through the dynamic loader, derives the manifest path from it,
 * and scans the manifest text for three build facts. Each stage hands an empty result to the next
 * on failure, so callers see empty strings rather than an error. The file and text stages can also
 * be called on their own; only the outermost call caches its result.
 */
#include "ui_bundle_facts.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tevlo
{

namespace
{

bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Returns t.size() when only spaces remain, so callers check the bound before reading the
// character.
std::size_t skipSpace (std::string_view t, std::size_t i)
{
    while (i < t.size () && isSpace (t[i]))
        ++i;
    return i;
}

// Copies the string value whose opening quote is at `i`; see uiManifestString.
void copyValue (std::string_view t, std::size_t i, char* out, std::size_t size)
{
    // Needs a size of at least 1, which uiManifestString has checked, because each way out writes
    // a terminator.
    std::size_t n = 0;
    for (++i; i < t.size (); ++i)
    {
        const char c = t[i];
        if (c == '"' || c == '\\')
        {
            out[n] = '\0';
            return;
        }
        // A value that needs size - 1 bytes or more is dropped whole.
        if (n + 2 >= size)
            break;
        out[n++] = c;
    }
    // Reached when the value is too long or has no closing quote; emptying out discards the part
    // already copied. With a 64-byte field, 62 characters are kept and a 63rd leads here.
    out[0] = '\0';
}

// The path of the code file holding this function, after realpath where it
// resolves; empty when the loader cannot tell.
std::string ownCodePath ()
{
    Dl_info info{};
    if (dladdr (reinterpret_cast<const void*> (&ownCodePath), &info) == 0 || info.dli_fname == nullptr)
        return {};
    // With a null buffer realpath allocates the result, so it is released with free. If it fails,
    // the loader's own name for the file is used.
    std::unique_ptr<char, decltype (&std::free)> resolved (realpath (info.dli_fname, nullptr), &std::free);
    return resolved ? std::string (resolved.get ()) : std::string (info.dli_fname);
}

} // namespace

void uiManifestString (std::string_view t, const char* key, char* out, std::size_t size)
{
    if (out == nullptr || size == 0)
        return;
    out[0] = '\0';
    if (key == nullptr)
        return;
    // The quotes are part of the pattern, so searching for sha256 does not match a longer key such
    // as "sha256sum".
    std::string pattern = "\"";
    pattern.append (key);
    pattern.push_back ('"');

    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < t.size (); ++i)
    {
        const char c = t[i];
        if (inString)
        {
            // Skips the escaped character, so an escaped quote does not end the string and throw
            // off the depth count.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
        {
            // The closing bracket of the top-level value ends the search; anything after it is
            // ignored.
            if (depth <= 1)
                return;
            --depth;
        }
        else if (c == '"')
        {
            if (depth == 1 && t.substr (i, pattern.size ()) == pattern)
            {
                std::size_t j = skipSpace (t, i + pattern.size ());
                // The colon tells a key from a value with the same text. In
                // {"a":"sha256","sha256":"x"} the first match is followed by a comma, so it is
                // passed over as an ordinary string and the second one is used.
                if (j < t.size () && t[j] == ':')
                {
                    j = skipSpace (t, j + 1);
                    if (j < t.size () && t[j] == '"')
                        copyValue (t, j, out, size);
                    // The first matching key decides: a later duplicate is ignored, and a value
                    // that is not a string leaves out empty.
                    return;
                }
            }
            inString = true;
        }
    }
}

UiBundleFacts uiBundleFactsFromManifest (std::string_view manifest)
{
    UiBundleFacts facts;
    if (manifest.empty ())
        return facts;
    uiManifestString (manifest, "buildTime", facts.buildTime, sizeof facts.buildTime);
    uiManifestString (manifest, "sourceRevision", facts.sourceRevision, sizeof facts.sourceRevision);
    uiManifestString (manifest, "sha256", facts.sha256, sizeof facts.sha256);
    return facts;
}

std::string uiManifestPathForCode (std::string_view codePath)
{
    // The first round drops the file name, the second its folder: /p/X/Contents/arch/X.so becomes
    // /p/X/Contents. For "a/b" the second round finds no slash and the result is empty.
    for (int drop = 0; drop < 2; ++drop)
    {
        const std::size_t slash = codePath.rfind ('/');
        if (slash == std::string_view::npos)
            return {};
        codePath = codePath.substr (0, slash);
    }
    std::string path (codePath);
    path.append ("/Resources/ui/manifest.json");
    return path;
}

UiBundleFacts readUiBundleFactsFile (const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return {};
    std::unique_ptr<std::FILE, decltype (&std::fclose)> file (std::fopen (path, "rb"), &std::fclose);
    if (!file)
        return {};
    std::string text;
    char piece[4096];
    for (;;)
    {
        const std::size_t got = std::fread (piece, 1, sizeof piece, file.get ());
        if (got == 0)
            break;
        text.append (piece, got);
        // Checked after each piece, so a large file is given up at most 4096 bytes past the limit;
        // a file of exactly the limit is accepted.
        if (text.size () > kUiManifestMaxBytes)
            return {};
    }
    return uiBundleFactsFromManifest (text);
}

UiBundleFacts readUiBundleFacts ()
{
    // The initializer runs once, and a failure is kept as well: if the manifest is absent at the
    // first call, the facts stay empty until the process ends.
    static const UiBundleFacts facts = []
    {
        const std::string code = ownCodePath ();
        if (code.empty ())
            return UiBundleFacts{};
        return readUiBundleFactsFile (uiManifestPathForCode (code).c_str ());
    }();
    return facts;
}

} // namespace tevlo
