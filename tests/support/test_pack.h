// Sound packs written by the tests into a temporary folder that is removed
// with the fixture: a manifest, instrument and preset documents and small
// 16-bit mono WAV assets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "banks/sha256_hex.h"
#include "support/test_zip.h"

namespace tevlo::test
{

inline void putLe (std::vector<std::uint8_t>& out, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back (static_cast<std::uint8_t> (v >> (8 * i)));
}

// A mono 16-bit PCM RIFF/WAVE file.
inline std::vector<std::uint8_t> monoWav (const std::vector<std::int16_t>& samples, std::uint32_t rate)
{
    std::vector<std::uint8_t> f;
    const std::uint32_t dataBytes = static_cast<std::uint32_t> (samples.size () * 2);
    for (char c : std::string ("RIFF"))
        f.push_back (static_cast<std::uint8_t> (c));
    putLe (f, 36 + dataBytes, 4);
    for (char c : std::string ("WAVEfmt "))
        f.push_back (static_cast<std::uint8_t> (c));
    putLe (f, 16, 4);
    putLe (f, 1, 2); // PCM
    putLe (f, 1, 2); // one channel
    putLe (f, rate, 4);
    putLe (f, rate * 2, 4);
    putLe (f, 2, 2);
    putLe (f, 16, 2);
    for (char c : std::string ("data"))
        f.push_back (static_cast<std::uint8_t> (c));
    putLe (f, dataBytes, 4);
    for (std::int16_t s : samples)
        putLe (f, static_cast<std::uint16_t> (s), 2);
    return f;
}

// A fresh folder under the temporary directory, removed (links not followed)
// at the end of the test.
class TempFolder
{
  public:
    TempFolder ()
    {
        std::string pattern = (std::filesystem::temp_directory_path () / "tevlo-pack-XXXXXX").string ();
        const char* made = ::mkdtemp (pattern.data ());
        EXPECT_NE (made, nullptr);
        path_ = made ? made : "";
    }
    ~TempFolder ()
    {
        std::error_code ignored;
        if (!path_.empty ())
            std::filesystem::remove_all (path_, ignored);
    }
    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const std::string& path () const { return path_; }
    std::string operator/ (const std::string& relative) const { return path_ + "/" + relative; }

    void write (const std::string& relative, const std::vector<std::uint8_t>& bytes) const
    {
        const std::filesystem::path file = *this / relative;
        std::filesystem::create_directories (file.parent_path ());
        std::FILE* f = std::fopen (file.c_str (), "wb");
        ASSERT_NE (f, nullptr) << file;
        if (!bytes.empty ())
        {
            // Braced: the assertion expands to an if/else of its own.
            EXPECT_EQ (std::fwrite (bytes.data (), 1, bytes.size (), f), bytes.size ());
        }
        std::fclose (f);
    }
    void write (const std::string& relative, const std::string& text) const
    {
        write (relative, std::vector<std::uint8_t> (text.begin (), text.end ()));
    }

  private:
    std::string path_;
};

// The files of a pack with one instrument over one 16-frame asset and no
// digests pinned.
inline std::vector<std::pair<std::string, std::vector<std::uint8_t>>> minimalPackFiles ()
{
    auto text = [] (const std::string& t) { return std::vector<std::uint8_t> (t.begin (), t.end ()); };
    return {{"bank.json", text (R"({"format":"tevlo-sound-pack/v1","id":"mini","version":"1",
        "assetTable":[{"id":"a","path":"a.wav"}],
        "instruments":[{"id":"keys","name":"Keys","document":"keys.json"}]})")},
            {"keys.json",
             text (R"({"format":"tevlo-sampler-instrument/v1","zones":[{"id":"z","assetId":"a"}]})")},
            {"a.wav", monoWav (std::vector<std::int16_t> (16, 1000), 48000)}};
}

inline void writeMinimalPack (const TempFolder& pack)
{
    for (const auto& [name, bytes] : minimalPackFiles ())
        pack.write (name, bytes);
}

// How a cached hosted pack can stop verifying.
enum class CacheDamage
{
    none,
    fileChanged,    // a.wav holds other (still loadable) samples
    archiveMissing, // the kept <pin>.zip is gone
    folderMissing,  // only the archive is left
};

// Points the per-user cache at a fresh folder for the life of the object and
// caches the minimal pack there as a download leaves it: unpacked into the
// folder named by the archive's pin, the archive kept beside it.
class CachedHostedPack
{
  public:
    explicit CachedHostedPack (CacheDamage damage = CacheDamage::none)
    {
        hadOld_ = std::getenv ("XDG_CACHE_HOME") != nullptr;
        if (hadOld_)
            old_ = std::getenv ("XDG_CACHE_HOME");
        ::setenv ("XDG_CACHE_HOME", cache_.path ().c_str (), 1);

        std::vector<ZipEntry> entries;
        for (const auto& [name, bytes] : minimalPackFiles ())
            entries.push_back ({name, std::string (bytes.begin (), bytes.end ())});
        const std::string zip = makeZip (entries);
        sha256_ = sha256Hex (reinterpret_cast<const std::uint8_t*> (zip.data ()), zip.size ());
        const std::string entry = "Tevlo/banks/" + sha256_;
        folder_ = cache_ / entry;
        if (damage != CacheDamage::archiveMissing)
            cache_.write (entry + ".zip", std::vector<std::uint8_t> (zip.begin (), zip.end ()));
        if (damage != CacheDamage::folderMissing)
            for (const auto& [name, bytes] : minimalPackFiles ())
                cache_.write (entry + "/" + name, bytes);
        if (damage == CacheDamage::fileChanged)
            cache_.write (entry + "/a.wav", monoWav (std::vector<std::int16_t> (16, 2000), 48000));
    }
    ~CachedHostedPack ()
    {
        if (hadOld_)
            ::setenv ("XDG_CACHE_HOME", old_.c_str (), 1);
        else
            ::unsetenv ("XDG_CACHE_HOME");
    }
    CachedHostedPack (const CachedHostedPack&) = delete;
    CachedHostedPack& operator= (const CachedHostedPack&) = delete;

    const std::string& sha256 () const { return sha256_; }
    const std::string& folder () const { return folder_; }

  private:
    TempFolder cache_;
    std::string sha256_;
    std::string folder_;
    std::string old_;
    bool hadOld_ = false;
};

} // namespace tevlo::test
