/*
 * Runs hosted bank fetching end to end: small zips are built in memory, served over HTTPS by a
 * local child process, fetched into a scratch cache and compared with what lies on disk. The
 * servers and their certificates are made once, on the first call that needs them, and shared
 * through a global pointer until the test environment tears them down. A test reaches them through
 * net (), which also hands the fetch the CA file. Table-driven suites cover refused transfers and
 * archives, folder layouts, tampered entries and malformed pins, and a few tests lower process
 * limits around a cache hit.
 */
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "banks/archive_extract.h"
#include "banks/hosted_download.h"
#include "banks/sha256_hex.h"
#include "support/case_name.h"
#include "support/test_zip.h"

// posix_spawn takes the environment as an argument, and POSIX leaves this declaration to the
// program.
extern char** environ;

namespace tevlo::test::banks
{
namespace
{

namespace fs = std::filesystem;
using test::makeZip;
using test::zipFolder;
using test::zipLink;

// Gives the pin for a served archive. The size is passed along, so NUL bytes inside the zip are
// hashed too.
std::string digestOf (const std::string& bytes)
{
    return sha256Hex (reinterpret_cast<const std::uint8_t*> (bytes.data ()), bytes.size ());
}

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// instead of throwing.
std::string readText (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), {});
}

// Replaces any earlier content. The temporary stream is closed at the end of the statement, so the
// bytes are in the file before the caller goes on.
void writeText (const fs::path& path, const std::string& text)
{
    std::ofstream (path, std::ios::binary) << text;
}

// Lists one level, sorted because directory order is unspecified. A folder that does not exist
// gives an empty list, so an "is empty" check on the cache root also passes when the root was
// never made.
std::vector<std::string> namesIn (const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it (dir, ec), end; !ec && it != end; it.increment (ec))
        names.push_back (it->path ().filename ().string ());
    std::sort (names.begin (), names.end ());
    return names;
}

// True only for exit status 0. The command goes through the shell with its output dropped, so
// paths in it must need no quoting.
bool run (const std::string& command)
{
    return std::system ((command + " >/dev/null 2>&1").c_str ()) == 0;
}

// A local HTTPS server in a child process, trusted through a throwaway CA.
struct Server
{
    // Above zero only while there is a child to stop.
    pid_t pid = -1;
    // The write end of the child's stdin. The child sees end of file there once this closes, which
    // also happens when the test process dies.
    int stdinWrite = -1;
    int port = 0;

    // Spawns the script and blocks until it prints its port as the first line on stdout, so a true
    // result means the port is known. False if the pipes or the spawn fail, or if no positive
    // number arrives.
    bool start (const std::string& cert, const std::string& key, const std::string& folder)
    {
        // in feeds the child's stdin and out carries its stdout. Close-on-exec keeps these ends
        // out of other programs the tests start, such as the second server.
        int in[2], out[2];
        if (::pipe2 (in, O_CLOEXEC) != 0 || ::pipe2 (out, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // The copies made by dup2 do not carry the close-on-exec flag, so the child keeps them as
        // stdin and stdout while the originals close.
        posix_spawn_file_actions_adddup2 (&actions, in[0], 0);
        posix_spawn_file_actions_adddup2 (&actions, out[1], 1);
        posix_spawn_file_actions_addclose (&actions, in[1]);
        posix_spawn_file_actions_addclose (&actions, out[0]);
        std::string python = TEVLO_TEST_PYTHON, script = TEVLO_HOSTED_DOWNLOAD_SERVER;
        std::vector<char*> argv{python.data (),
                                script.data (),
                                const_cast<char*> (cert.c_str ()),
                                const_cast<char*> (key.c_str ()),
                                const_cast<char*> (folder.c_str ()),
                                nullptr};
        // posix_spawn returns an error number instead of setting errno, so 0 is the only success.
        const int rc = posix_spawn (&pid, python.c_str (), &actions, nullptr, argv.data (), environ);
        // The parent must drop its copies of the child's ends: with out[1] still open, the read
        // below would never see end of file if the child died before printing a port.
        posix_spawn_file_actions_destroy (&actions);
        ::close (in[0]);
        ::close (out[1]);
        stdinWrite = in[1];
        std::string line;
        char c = 0;
        while (rc == 0 && ::read (out[0], &c, 1) == 1 && c != '\n')
            line.push_back (c);
        ::close (out[0]);
        // No line gives atoi an empty string and so port 0, which counts as failure. The pipe is
        // already closed here, so the server cannot count on writing more to stdout.
        port = rc == 0 ? std::atoi (line.c_str ()) : 0;
        return port > 0;
    }

    // Waits for the child to exit, so it is gone before its folder is removed. Both fields go back
    // to -1, which makes a second call, or one without a start, do nothing.
    void stop ()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
            pid = -1;
        }
        if (stdinWrite >= 0)
            ::close (stdinWrite);
        stdinWrite = -1;
    }
};

// Two servers over the same folder that differ in their certificate: the one of trusted is signed
// by the CA in caFile, the one of untrusted is self-signed.
struct Servers
{
    fs::path dir;
    fs::path files;
    std::string caFile;
    Server trusted;
    Server untrusted;
    // True only if every openssl command worked and both servers reported a port.
    bool ready = false;

    std::string url (const std::string& path, bool useUntrusted = false) const
    {
        return "https://127.0.0.1:" + std::to_string ((useUntrusted ? untrusted : trusted).port) + path;
    }

    // Serves the bytes as /file/NAME and returns its address.
    std::string serve (const std::string& name, const std::string& bytes) const
    {
        writeText (files / name, bytes);
        return url ("/file/" + name);
    }
};

// Created by servers () and deleted by the environment below. Null means that no test has asked
// for the network yet.
Servers* gServers = nullptr;

// GoogleTest runs this teardown once, after the last test, so the servers outlive every suite that
// shares them.
class ServerEnvironment : public ::testing::Environment
{
  public:
    void TearDown () override
    {
        if (gServers == nullptr)
            return;
        // The servers go first, since they work from the folder removed next. The error_code form
        // keeps a failed removal from throwing.
        gServers->trusted.stop ();
        gServers->untrusted.stop ();
        std::error_code ec;
        fs::remove_all (gServers->dir, ec);
        delete gServers;
        gServers = nullptr;
    }
};

// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it.
[[maybe_unused]] ::testing::Environment* const serverEnvironment =
    ::testing::AddGlobalTestEnvironment (new ServerEnvironment);

// Started on first use, so tests that never reach the network start nothing.
const Servers& servers ()
{
    // A failed setup is kept too: it is not tried again, and each test that calls net () reports
    // it through ready.
    if (gServers != nullptr)
        return *gServers;
    // The pointer is set before the steps that can fail, so the teardown also cleans up after a
    // setup that stopped halfway.
    gServers = new Servers;
    Servers& s = *gServers;
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/tevlo-hosted-srv-XXXXXX";
    s.dir = ::mkdtemp (pattern);
    s.files = s.dir / "files";
    fs::create_directories (s.files);
    const std::string d = s.dir.string () + "/";
    // Each certificate gets a new P-256 key, left unencrypted so that no command stops to ask for
    // a passphrase.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    // The tests connect by IP address, so the certificate must list it as a subject alternative
    // name. It is given at signing because openssl x509 -req does not copy extensions from the
    // request by default.
    writeText (d + "san.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    s.caFile = d + "ca.pem";
    // The order matters: the CA must exist before it can sign the server's request. The chain
    // stops at the first command that fails.
    const bool made =
        run ("openssl req -x509" + ec + "-keyout " + d + "ca.key -out " + d +
             "ca.pem -days 2 -subj /CN=test-ca") &&
        run ("openssl req" + ec + "-keyout " + d + "srv.key -out " + d + "srv.csr -subj /CN=127.0.0.1") &&
        run ("openssl x509 -req -in " + d + "srv.csr -CA " + d + "ca.pem -CAkey " + d +
             "ca.key -CAcreateserial -out " + d + "srv.pem -days 2 -extfile " + d + "san.cnf") &&
        run ("openssl req -x509" + ec + "-keyout " + d + "self.key -out " + d +
             "self.pem -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1");
    // Short-circuiting means no server is started without its certificates, and the second only
    // once the first has reported its port.
    s.ready = made && s.trusted.start (d + "srv.pem", d + "srv.key", s.files.string ()) &&
              s.untrusted.start (d + "self.pem", d + "self.key", s.files.string ());
    return s;
}

const std::string kBankJson = R"({"format":"tevlo-sound-pack/v1","id":"demo"})";

// "d/" `levels` times: a chain of folders.
std::string chain (int levels)
{
    std::string name;
    for (int i = 0; i < levels; ++i)
        name += "d/";
    return name;
}

std::string goodArchive ()
{
    return makeZip ({zipFolder ("pack/"), {"pack/bank.json", kBankJson}, {"pack/samples/a.wav", "RIFFdata"}});
}

// Gives each test its own scratch folder and cache root, so no cached entry carries over from one
// test to the next.
class HostedDownload : public ::testing::Test
{
  protected:
    void SetUp () override
    {
        char pattern[] = "/tmp/tevlo-hosted-cache-XXXXXX";
        scratch = ::mkdtemp (pattern);
        // Named but not created, so that a test can tell whether a fetch touched the disk at all.
        options.cacheRoot = (scratch / "banks").string ();
        options.download.connectTimeoutMs = 5000;
        // Well below the total limit, so the stalled server case ends after about a second of
        // silence instead of ten.
        options.download.idleTimeoutMs = 1000;
        options.download.totalTimeoutMs = 10000;
    }

    void TearDown () override
    {
        std::error_code ec;
        fs::remove_all (scratch, ec);
    }

    // The only place that sets the CA file, without which the test server's certificate has no
    // known issuer. EXPECT is used because ASSERT needs a function returning void.
    const Servers& net ()
    {
        const Servers& s = servers ();
        options.download.caFile = s.caFile;
        EXPECT_TRUE (s.ready) << "the local HTTPS server did not start";
        return s;
    }

    // Each call may overwrite path and error, so a test that needs the old folder copies it first.
    // With net () in the argument list, the CA file is set before this body reads options.
    bool fetch (const std::string& url, const std::string& pin)
    {
        return fetchHostedBank (url, pin, path, error, options);
    }

    fs::path scratch;
    HostedFetchOptions options;
    std::string path;
    std::string error;
};

TEST_F (HostedDownload, GoodDownloadIsStagedVerifiedAndFlattened)
{
    const std::string zip = goodArchive ();
    const std::string pin = digestOf (zip);
    ASSERT_TRUE (fetch (net ().serve ("good.zip", zip), pin)) << error;
    EXPECT_EQ (error, "");
    // The pin names the entry: the unpacked folder is PIN, and the archive beside it is PIN.zip.
    EXPECT_EQ (path, options.cacheRoot + "/" + pin);
    EXPECT_EQ (readText (path + "/bank.json"), kBankJson);
    EXPECT_EQ (readText (path + "/samples/a.wav"), "RIFFdata");
    // Only the folder and its kept archive: no staging folder is left.
    EXPECT_EQ (namesIn (options.cacheRoot), (std::vector<std::string>{pin, pin + ".zip"}));
    // The archive is kept byte for byte, so it still hashes to the pin and a later hit can be
    // checked against it.
    EXPECT_EQ (readText (options.cacheRoot + "/" + pin + ".zip"), zip);
}

TEST_F (HostedDownload, FiveRedirectsAreFollowed)
{
    const std::string zip = goodArchive ();
    net ().serve ("good.zip", zip);
    // 4 must still succeed here, while the SixRedirects case asks for 5 and is refused, so the two
    // hold the limit from both sides.
    ASSERT_TRUE (fetch (net ().url ("/redirect/4/good.zip"), digestOf (zip))) << error;
}

TEST_F (HostedDownload, WrongDigestIsRejectedAndLeavesNothing)
{
    const std::string zip = goodArchive ();
    const std::string pin = digestOf ("something else");
    EXPECT_FALSE (fetch (net ().serve ("good.zip", zip), pin));
    EXPECT_EQ (path, "");
    // The message shows the first 16 hex digits of the actual digest, then an ellipsis written as
    // its three UTF-8 bytes.
    EXPECT_EQ (error, "downloaded bytes hash to " + digestOf (zip).substr (0, 16) +
                          "\xE2\x80\xA6 which does not match the pinned sha256");
    EXPECT_TRUE (namesIn (options.cacheRoot).empty ());
}

// An upper case pin passes the 64-hex format check, so the refusal comes only after the download,
// when the text is compared with the lower case digest.
TEST_F (HostedDownload, UpperCasePinNeverMatches)
{
    const std::string zip = goodArchive ();
    std::string pin = digestOf (zip);
    for (char& c : pin)
        c = static_cast<char> (std::toupper (static_cast<unsigned char> (c)));
    EXPECT_FALSE (fetch (net ().serve ("good.zip", zip), pin));
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ (error.rfind ("downloaded bytes hash to ", 0), 0u) << error;
}

struct TransferCase
{
    const char* name;
    const char* path; // on the trusted server unless untrusted
    bool untrusted;
    bool plainHttp;
    std::uint64_t maxBytes;
    // The whole message, compared exactly.
    const char* error;
};

class HostedTransferRefusal : public HostedDownload, public ::testing::WithParamInterface<TransferCase>
{
};

TEST_P (HostedTransferRefusal, FailsWithItsReasonAndCachesNothing)
{
    const TransferCase& c = GetParam ();
    const std::string zip = goodArchive ();
    // Served with its true pin below, so a refusal comes from the transfer and not from a wrong
    // digest.
    net ().serve ("good.zip", zip);
    options.download.maxBytes = c.maxBytes;
    std::string url = net ().url (c.path, c.untrusted);
    if (c.plainHttp)
        url.replace (0, 5, "http");
    EXPECT_FALSE (fetch (url, digestOf (zip)));
    EXPECT_EQ (error, c.error);
    EXPECT_EQ (path, "");
    EXPECT_TRUE (namesIn (options.cacheRoot).empty ());
}

// The https rule holds for redirect targets as well as for the first address. Both cap cases ask
// for 4096 against a limit of 1024 and must give the same message, whether or not the server
// declares a size: without one, only counting the received bytes can catch the excess.
INSTANTIATE_TEST_SUITE_P (
    Cases, HostedTransferRefusal,
    ::testing::Values (TransferCase{"PlainHttp", "/file/good.zip", false, true, kHostedArchiveMaxBytes,
                                    "hosted banks must be served over https"},
                       TransferCase{"UntrustedCertificate", "/file/good.zip", true, false,
                                    kHostedArchiveMaxBytes, "the server's certificate could not be verified"},
                       TransferCase{"SixRedirects", "/redirect/5/good.zip", false, false,
                                    kHostedArchiveMaxBytes, "too many HTTP redirects"},
                       TransferCase{"RedirectToHttp", "/to-http/good.zip", false, false,
                                    kHostedArchiveMaxBytes, "hosted banks must be served over https"},
                       TransferCase{"DeclaredBodyOverCap", "/big/4096", false, false, 1024,
                                    "the download is larger than 1024 bytes"},
                       TransferCase{"UndeclaredBodyOverCap", "/big-unsized/4096", false, false, 1024,
                                    "the download is larger than 1024 bytes"},
                       TransferCase{"StalledServer", "/stall", false, false, kHostedArchiveMaxBytes,
                                    "the request timed out"},
                       TransferCase{"NotFound", "/file/missing.zip", false, false, kHostedArchiveMaxBytes,
                                    "HTTP 404"}),
    CaseName{});

struct ArchiveCase
{
    const char* name;
    std::vector<test::ZipEntry> entries;
    // What extractZipInto returns when called directly. The fetch reports one message for all of
    // these.
    ArchiveExtractStatus status;
    const char* raw = nullptr; // bytes to use instead of a zip of entries
};

class HostedArchiveRefusal : public HostedDownload, public ::testing::WithParamInterface<ArchiveCase>
{
};

// Tries each archive twice: unpacked directly, to see the exact status, and then through a fetch,
// to see that nothing stays in the cache.
TEST_P (HostedArchiveRefusal, EntryLeavingTheFolderRefusesTheArchive)
{
    const ArchiveCase& c = GetParam ();
    const std::string zip = c.raw != nullptr ? std::string (c.raw) : makeZip (c.entries);
    // Small enough for the 2048-byte entry of OverUnpackedCap to exceed it, while the other
    // entries stay far below.
    options.unpack.maxTotalBytes = 1024;

    // The depth gives escaping names a place where they can be seen: from inner, "../evil" would
    // land in direct, and "a/../../../evil" would land in scratch.
    const fs::path folder = scratch / "direct" / "inner";
    fs::create_directories (folder);
    EXPECT_EQ (extractZipInto (reinterpret_cast<const std::uint8_t*> (zip.data ()), zip.size (),
                               folder.string (), options.unpack),
               c.status);
    // Nothing was written next to or above the folder.
    EXPECT_EQ (namesIn (scratch / "direct"), (std::vector<std::string>{"inner"}));
    EXPECT_FALSE (fs::exists (scratch / "evil"));
    EXPECT_FALSE (fs::exists ("/tmp/tevlo-hosted-evil"));

    // The pin is the archive's real digest, so the bytes are accepted and it is the unpacking that
    // refuses them.
    EXPECT_FALSE (fetch (net ().serve ("hostile.zip", zip), digestOf (zip)));
    EXPECT_EQ (error, "the downloaded archive is not a readable zip");
    EXPECT_TRUE (namesIn (options.cacheRoot).empty ());
}

// SymlinkOut first makes a link to the parent and then names a file through it, so a check of the
// names alone would not see the escape. The names with a NUL are built with an explicit length of
// 14, since a plain literal would end at the NUL and lose the part that matters.
INSTANTIATE_TEST_SUITE_P (
    Cases, HostedArchiveRefusal,
    ::testing::Values (
        ArchiveCase{"DotDot", {{"../evil", "x"}}, ArchiveExtractStatus::escapes},
        ArchiveCase{"DotDotInside", {{"a/../../../evil", "x"}}, ArchiveExtractStatus::escapes},
        ArchiveCase{"Absolute", {{"/tmp/tevlo-hosted-evil", "x"}}, ArchiveExtractStatus::escapes},
        ArchiveCase{
            "SymlinkOut", {zipLink ("out", ".."), {"out/evil", "x"}}, ArchiveExtractStatus::linkOrSpecial},
        ArchiveCase{"SymlinkAlone",
                    {{"bank.json", kBankJson}, zipLink ("passwd", "/etc/passwd")},
                    ArchiveExtractStatus::linkOrSpecial},
        ArchiveCase{"NulInName", {{std::string ("ok\0/../../evil", 14), "x"}}, ArchiveExtractStatus::escapes},
        // Listed as ok.txt, it would land as bank.json.
        ArchiveCase{"NulInUnicodePath",
                    {{"ok.txt", kBankJson, S_IFREG | 0644,
                      test::zipUnicodePath (std::string ("bank.json\0.txt", 14), test::zipCrc32 ("ok.txt"))}},
                    ArchiveExtractStatus::escapes},
        // One entry 20,000 folders down: refused before a folder is made.
        ArchiveCase{"TwentyThousandLevels", {{chain (20000) + "f", "x"}}, ArchiveExtractStatus::pathTooLong},
        ArchiveCase{
            "OverUnpackedCap", {{"big.wav", std::string (2048, 'x')}}, ArchiveExtractStatus::tooLarge},
        ArchiveCase{"NotAZip", {}, ArchiveExtractStatus::unreadable, "PK\x03\x04 but nothing more"}),
    CaseName{});

struct LayoutCase
{
    const char* name;
    std::vector<test::ZipEntry> entries;
    // In sorted order, as namesIn returns them.
    std::vector<std::string> cached; // names in the cache folder
};

class HostedLayout : public HostedDownload, public ::testing::WithParamInterface<LayoutCase>
{
};

// The second fetch passes an empty address, which is refused as an invalid URL when a download is
// needed, so success there can only come from the cache.
TEST_P (HostedLayout, CacheFolderHoldsThePack)
{
    const std::string zip = makeZip (GetParam ().entries);
    ASSERT_TRUE (fetch (net ().serve ("layout.zip", zip), digestOf (zip))) << error;
    EXPECT_EQ (namesIn (path), GetParam ().cached);
    // And a second call answers from the cache, re-verified.
    EXPECT_TRUE (fetch ("", digestOf (zip))) << error;
}

// A single top folder is stripped, and a dot entry beside it neither prevents that nor reaches the
// cache. With two folders there is no single one to strip, so both stay.
INSTANTIATE_TEST_SUITE_P (
    Cases, HostedLayout,
    ::testing::Values (
        LayoutCase{"BankJsonAtTop", {{"bank.json", kBankJson}, {"a.wav", "A"}}, {"a.wav", "bank.json"}},
        LayoutCase{"OneFolderIsFlattened", {{"pack/bank.json", kBankJson}}, {"bank.json"}},
        LayoutCase{"DotEntryBesideTheFolder", {{".meta", "m"}, {"pack/bank.json", kBankJson}}, {"bank.json"}},
        LayoutCase{"TwoFoldersKeptAsTheyAre", {{"a/x", "1"}, {"b/y", "2"}}, {"a", "b"}}),
    CaseName{});

// Ways to make the folder and its kept archive disagree, or to make the archive disagree with the
// pin.
enum class Tamper
{
    changeFile,
    addFile,
    removeFile,
    fileToLink,
    changeArchive,
    removeArchive,
};

class HostedCacheTamper : public HostedDownload, public ::testing::WithParamInterface<Tamper>
{
};

// Runs one entry through its whole life: fetched, answered from the cache, altered, refused and
// dropped, then fetched again from the same address.
TEST_P (HostedCacheTamper, TamperedEntryIsRejectedAndFetchedAgain)
{
    const std::string zip = goodArchive ();
    const std::string pin = digestOf (zip);
    const std::string url = net ().serve ("good.zip", zip);
    ASSERT_TRUE (fetch (url, pin)) << error;
    // Copied now, because the failing fetch below empties path.
    const fs::path folder = path;
    const fs::path archive = options.cacheRoot + "/" + pin + ".zip";

    // An intact entry is answered without the network, whatever the address.
    ASSERT_TRUE (fetch ("http://unused.invalid/", pin)) << error;
    EXPECT_EQ (path, folder.string ());

    switch (GetParam ())
    {
    case Tamper::changeFile:
        // Same length as "RIFFdata", so comparing file sizes would not notice the change.
        writeText (folder / "samples/a.wav", "RIFFDATA");
        break;
    case Tamper::addFile:
        // Every archived file is still intact here, so the check must also look for files the
        // archive does not have.
        writeText (folder / "extra.json", "{}");
        break;
    case Tamper::removeFile:
        fs::remove (folder / "samples/a.wav");
        break;
    case Tamper::fileToLink:
        fs::remove (folder / "samples/a.wav");
        // The name is still there but is now a link out of the folder.
        fs::create_symlink ("/etc/hostname", folder / "samples/a.wav");
        break;
    case Tamper::changeArchive:
        // One byte more, and the archive no longer hashes to the pin although the folder is
        // untouched.
        writeText (archive, zip + "x");
        break;
    case Tamper::removeArchive:
        // Without the archive there is nothing left to compare the folder with.
        fs::remove (archive);
        break;
    }

    EXPECT_EQ (verifiedHostedBankFolder (pin, options), "");
    // Without a usable address the tampered entry is not used, and is gone.
    EXPECT_FALSE (fetch ("", pin));
    EXPECT_EQ (error, "hosted bank url is not a valid URL");
    EXPECT_EQ (path, "");
    // Folder and archive go together, even when only one of them was altered.
    EXPECT_TRUE (namesIn (options.cacheRoot).empty ());

    // With one it is downloaded again, intact.
    ASSERT_TRUE (fetch (url, pin)) << error;
    EXPECT_EQ (readText (folder / "samples/a.wav"), "RIFFdata");
    // The folder is made anew and not patched, so extra.json is gone as well.
    EXPECT_EQ (namesIn (folder), (std::vector<std::string>{"bank.json", "samples"}));
}

INSTANTIATE_TEST_SUITE_P (Cases, HostedCacheTamper,
                          ::testing::Values (Tamper::changeFile, Tamper::addFile, Tamper::removeFile,
                                             Tamper::fileToLink, Tamper::changeArchive,
                                             Tamper::removeArchive));

// Lowers one soft limit for the life of the object.
class SoftLimit
{
  public:
    // Lowers only the soft limit. The hard limit stays as it was, so an unprivileged process may
    // raise the soft one again in the destructor.
    SoftLimit (int resource, rlim_t value) : resource_ (resource)
    {
        ::getrlimit (resource, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = value;
        set_ = ::setrlimit (resource, &lowered) == 0;
    }
    ~SoftLimit () { ::setrlimit (resource_, &saved_); }
    // A copy would restore the limit a second time, perhaps while the other object still needs it
    // lowered.
    SoftLimit (const SoftLimit&) = delete;
    SoftLimit& operator= (const SoftLimit&) = delete;
    // Tests assert this first, since without the lowered limit they would pass without proving
    // anything.
    bool set () const { return set_; }

  private:
    int resource_;
    rlimit saved_{};
    bool set_ = false;
};

// The descriptor the next open would get: as a limit, every open fails.
rlim_t lowestFreeDescriptor ()
{
    // dup returns the lowest free number. With 0 to 6 open it gives 7, and a limit of 7 allows
    // only 0 to 6, which are all taken.
    const int fd = ::dup (0);
    ::close (fd);
    return static_cast<rlim_t> (fd);
}

// A pack with a file about 1,900 folders down, near PATH_MAX below the cache.
TEST_F (HostedDownload, DeepCacheHitUnderADescriptorLimitLeavesOnlyTheEntry)
{
    // 1900 levels of "d/" and the file name make 3801 characters. With the cache folder in front
    // the path is about 3900, just under Linux's PATH_MAX of 4096.
    const std::string zip = makeZip ({{"bank.json", kBankJson}, {chain (1900) + "f", "deep"}});
    const std::string pin = digestOf (zip);
    ASSERT_TRUE (fetch (net ().serve ("deep.zip", zip), pin)) << error;
    {
        // Fewer descriptors than the pack has levels, so a check that held one open per folder on
        // the way down would run out.
        const SoftLimit descriptors (RLIMIT_NOFILE, 1024);
        ASSERT_TRUE (descriptors.set ());
        ASSERT_TRUE (fetch ("", pin)) << error;
    }
    EXPECT_EQ (path, options.cacheRoot + "/" + pin);
    EXPECT_EQ (namesIn (options.cacheRoot), (std::vector<std::string>{pin, pin + ".zip"}));
}

// A hit writes nothing: with no room to write a byte, the intact entry is
// still found and kept.
TEST_F (HostedDownload, CacheHitWithoutRoomToWriteKeepsTheEntry)
{
    const std::string zip = goodArchive ();
    const std::string pin = digestOf (zip);
    ASSERT_TRUE (fetch (net ().serve ("good.zip", zip), pin)) << error;
    struct sigaction ignore
    {
    }, saved{};
    // Writing past the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // the write fails with an error instead and the test can report it.
    ignore.sa_handler = SIG_IGN;
    ::sigaction (SIGXFSZ, &ignore, &saved);
    {
        // With a limit of 0 no file can grow. The block ends before the checks, which then run
        // under the old limit.
        const SoftLimit fileSize (RLIMIT_FSIZE, 0);
        ASSERT_TRUE (fileSize.set ());
        EXPECT_TRUE (fetch ("", pin)) << error;
    }
    ::sigaction (SIGXFSZ, &saved, nullptr);
    EXPECT_EQ (namesIn (options.cacheRoot), (std::vector<std::string>{pin, pin + ".zip"}));
    EXPECT_EQ (readText (options.cacheRoot + "/" + pin + "/samples/a.wav"), "RIFFdata");
    EXPECT_EQ (readText (options.cacheRoot + "/" + pin + ".zip"), zip);
}

// Without a descriptor to open the kept archive nothing can be checked: the
// hit fails, says so, and the cache stays as it was.
TEST_F (HostedDownload, CacheHitThatCannotBeCheckedFailsAndKeepsTheEntry)
{
    const std::string zip = goodArchive ();
    const std::string pin = digestOf (zip);
    ASSERT_TRUE (fetch (net ().serve ("good.zip", zip), pin)) << error;
    const std::string folder = options.cacheRoot + "/" + pin;
    std::string state, reason;
    bool fetched = true;
    {
        // Taken right before use, because the number holds only until another descriptor is opened
        // or closed.
        const SoftLimit descriptors (RLIMIT_NOFILE, lowestFreeDescriptor ());
        ASSERT_TRUE (descriptors.set ());
        // Results are stored here and checked after the block, when files can be opened again.
        fetched = fetch ("", pin);
        std::string where;
        // Asks the checking function directly as well: unchecked is a state of its own, so a
        // caller need not take it for a damaged entry and drop it.
        state = checkHostedBankFolder (pin, where, reason, options) == HostedCacheState::unchecked
                    ? "unchecked"
                    : "other";
    }
    EXPECT_FALSE (fetched);
    EXPECT_EQ (error,
               "cannot check the cached bank " + folder + ": cannot open its archive: Too many open files");
    EXPECT_EQ (state, "unchecked");
    EXPECT_EQ (namesIn (options.cacheRoot), (std::vector<std::string>{pin, pin + ".zip"}));
    // With descriptors available again, the same entry passes without a download.
    EXPECT_TRUE (fetch ("", pin)) << error;
}

class HostedPinRefusal : public HostedDownload, public ::testing::WithParamInterface<std::string>
{
};

TEST_P (HostedPinRefusal, MalformedPinFailsBeforeDiskOrNetwork)
{
    // The address is well formed, so the message can only be about the pin.
    EXPECT_FALSE (fetch ("https://127.0.0.1:1/x.zip", GetParam ()));
    EXPECT_EQ (error, "a hosted bank must pin a 64-hex sha256");
    EXPECT_EQ (path, "");
    EXPECT_FALSE (fs::exists (options.cacheRoot));
}

// One digit short, one too many, two characters that are not hex, and nothing at all. The case
// with '\0' is 64 characters long by size (), so a length check alone would accept it.
INSTANTIATE_TEST_SUITE_P (Cases, HostedPinRefusal,
                          ::testing::Values (std::string (63, 'a'), std::string (65, 'a'),
                                             std::string (63, 'a') + "g", std::string (63, 'a') + "/",
                                             std::string (63, 'a') + '\0', std::string ()));

TEST_F (HostedDownload, AddressIsCheckedBeforeTheNetwork)
{
    // Well formed, so the pin check passes and the address check is reached.
    const std::string pin (64, 'a');
    EXPECT_FALSE (fetch ("not a url", pin));
    EXPECT_EQ (error, "hosted bank url is not a valid URL");
    EXPECT_FALSE (fetch ("ftp://127.0.0.1/x.zip", pin));
    EXPECT_EQ (error, "hosted banks must be served over https");
    // The scheme is compared without case: this one reaches the network.
    EXPECT_FALSE (fetch ("HTTPS://127.0.0.1:1/x.zip", pin));
    // The exact transfer error is left open; it only has to be some other failure than the scheme
    // rule.
    EXPECT_NE (error, "hosted banks must be served over https");
    EXPECT_NE (error, "");
}

// Changes the environment of the whole process, so the old value has to be put back for later
// tests.
TEST (HostedBankCacheRoot, FollowsXdgCacheHomeAndRefusesNonUtf8)
{
    char pattern[] = "/tmp/tevlo-hosted-root-XXXXXX";
    const fs::path base = ::mkdtemp (pattern);
    const char* old = std::getenv ("XDG_CACHE_HOME");
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old != nullptr ? old : "";

    ::setenv ("XDG_CACHE_HOME", base.c_str (), 1);
    EXPECT_EQ (hostedBankCacheRoot (), (base / "Tevlo/banks").string ());
    EXPECT_TRUE (fs::is_directory (base / "Tevlo/banks"));

    // The byte 0xFF never occurs in valid UTF-8.
    const std::string bad = (base / "bad\xff").string ();
    ::setenv ("XDG_CACHE_HOME", bad.c_str (), 1);
    EXPECT_EQ (hostedBankCacheRoot (), "");

    // An unset variable is not the same as an empty one, so it is removed again instead of being
    // set to "".
    if (old != nullptr)
        ::setenv ("XDG_CACHE_HOME", saved.c_str (), 1);
    else
        ::unsetenv ("XDG_CACHE_HOME");
    std::error_code ec;
    fs::remove_all (base, ec);
}

TEST (HostedBankFolderPicker, AlwaysRefuses)
{
    // Starts with text in it, to show that the refusal clears the path.
    std::string path = "stale", error;
    EXPECT_FALSE (pickBankFolder (path, error));
    EXPECT_EQ (path, "");
    EXPECT_EQ (error, "this build has no folder picker");
}

} // namespace
} // namespace tevlo::test::banks
