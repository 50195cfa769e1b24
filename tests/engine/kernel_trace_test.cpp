// The kernel trace file: S lines from set-up, B and E lines from blocks.
// The file opens once per process, so each scenario runs in a child process
// and the parent reads what it wrote.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_kernel.h"
#include "processor/kernel_engine.h"

namespace tevlo::test::engine
{
namespace
{

namespace fs = std::filesystem;

// The process id keeps test runs going on at the same time apart. The child has to use the path
// made by the parent, because calling this again there would give another id and another
// directory.
fs::path freshDirectory (const char* name)
{
    const fs::path dir = fs::temp_directory_path () /
                         (std::string ("tevlo-trace-") + name + "-" + std::to_string (::getpid ()));
    // Drops leftovers of an earlier run that had the same id; the trace appends, so old lines
    // would spoil the comparison.
    fs::remove_all (dir);
    fs::create_directories (dir);
    return dir;
}

// The text of field `name` ("name=value "), or empty when the line has none.
std::string fieldValue (const std::string& line, const std::string& name)
{
    // The leading space stops a match inside a longer field name. It works for every field because
    // each line starts with its type letter.
    const std::string key = " " + name + "=";
    const std::size_t at = line.find (key);
    if (at == std::string::npos)
        return {};
    const std::size_t begin = at + key.size ();
    // For the last field find returns npos, and substr cuts the huge length off at the end of the
    // line.
    return line.substr (begin, line.find (' ', begin) - begin);
}

// Lines with the engine's address replaced by "P"; all lines must name the
// same engine, and the address must look like one.
std::vector<std::string> traceLines (const fs::path& file, std::string& address)
{
    std::ifstream in (file);
    std::vector<std::string> lines;
    for (std::string line; std::getline (in, line);)
    {
        const std::string self = fieldValue (line, "this");
        if (!self.empty ())
        {
            // rfind with position 0 only tests whether the text starts with the prefix.
            EXPECT_EQ (self.rfind ("0x", 0), 0u) << line;
            EXPECT_EQ (self.find_first_not_of ("0123456789abcdef", 2), std::string::npos) << line;
            // The caller passes an empty string; the first address found fills it and the later
            // lines are held against it.
            if (address.empty ())
                address = self;
            EXPECT_EQ (self, address) << line;
            // 6 is the length of " this=", so this is where the address begins.
            const std::size_t at = line.find (" this=") + 6;
            line = line.substr (0, at) + "P" + line.substr (at + self.size ());
        }
        lines.push_back (line);
    }
    return lines;
}

// 17 significant digits are enough to tell any two doubles apart. The parent keeps the default C
// locale, so this prints a point.
std::string g17 (double v)
{
    char buf[64];
    std::snprintf (buf, sizeof buf, "%.17g", v);
    return buf;
}

TEST (KernelTraceFile, SetupAndBlocksWriteSBAndELines)
{
    const fs::path dir = freshDirectory ("lines");
    const fs::path file = dir / "trace.txt";
    const double gain = tevlo_param_to_plain (TEVLO_PARAMS[30], 0.1);

    // Only the child may set up engines here: the trace opens once per process, and the expected
    // handles count from a fresh start.
    const auto scenario = [&]
    {
        ::setenv ("TEVLO_KERNEL_TRACE", file.c_str (), 1);
        // Numbers in the trace must not follow the process locale.
        std::setlocale (LC_ALL, "de_DE.UTF-8");
        KernelEngine engine;
        // Set without an event, so the first block sends it at frame 0 as a republish, which
        // events=3 does not count.
        engine.setParamValue (3, 2.5);
        if (!engine.setup (48000.0, 512))
            std::_Exit (3);
        // Host frame 130 falls into the second chunk, at 130 - 128 = 2. It is queued first but
        // traced after the earlier frames.
        engine.pushParamNormalized (30, 0.1, 130);
        engine.pushNoteOn (60, 0.5, 5, 0, 0);
        engine.pushController (7, 100, 6, 0, 0);
        std::vector<float> l (300), r (300);
        float* outs[] = {l.data (), r.data ()};
        engine.processBlock (nullptr, 0, outs, 2, 300);
        fake::kernel ().acceptsRate = [] (double rate) { return rate == 48000.0; };
        if (!engine.setup (96000.0, 512))
            std::_Exit (4);
        // Ends without running destructors, so the lines must already have reached the file.
        std::_Exit (0);
    };
    // The environment and locale changes stay in the child. The empty pattern accepts any stderr
    // text.
    EXPECT_EXIT (scenario (), ::testing::ExitedWithCode (0), "");

    std::string address;
    const std::vector<std::string> lines = traceLines (file, address);
    EXPECT_EQ (lines, (std::vector<std::string>{
                          "S this=P rate=48000 kernelRate=48000 handle=1",
                          "B this=P blk=1 off=0 chunk=128 frames=300 events=3",
                          "E this=P blk=1 frame=0 kind=1 a=3 value=2.5 src=republish status=0",
                          "E this=P blk=1 frame=5 kind=2 a=60 value=0.5 src=queue status=2",
                          "E this=P blk=1 frame=6 kind=0 a=0 value=100 src=queue status=-1",
                          "B this=P blk=1 off=128 chunk=128 frames=300 events=3",
                          "E this=P blk=1 frame=2 kind=1 a=30 value=" + g17 (gain) + " src=queue status=0",
                          "B this=P blk=1 off=256 chunk=44 frames=300 events=3",
                          "S this=P rate=96000 kernelRate=48000 handle=33",
                      }));
    // Without a decimal point in the value, the locale would have nothing to change.
    EXPECT_NE (g17 (gain).find ('.'), std::string::npos) << "a value that needs all 17 digits";
    fs::remove_all (dir);
}

// Two engines take turns, and the numbers must run on across both instead of starting again for
// each.
TEST (KernelTraceFile, BlockCounterCountsTracedBlocksOfAllEngines)
{
    const fs::path dir = freshDirectory ("counter");
    const fs::path file = dir / "trace.txt";
    // An existing file is appended to, never truncated.
    std::ofstream (file) << "earlier\n";

    const auto scenario = [&]
    {
        ::setenv ("TEVLO_KERNEL_TRACE", file.c_str (), 1);
        KernelEngine a;
        KernelEngine b;
        if (!a.setup (48000.0, 128) || !b.setup (48000.0, 128))
            std::_Exit (3);
        std::vector<float> l (64), r (64);
        float* outs[] = {l.data (), r.data ()};
        a.processBlock (nullptr, 0, outs, 2, 64);
        b.processBlock (nullptr, 0, outs, 2, 64);
        a.processBlock (nullptr, 0, outs, 2, 64);
        b.processBlock (nullptr, 0, outs, 2, 0); // a flush writes nothing
        std::_Exit (0);
    };
    EXPECT_EXIT (scenario (), ::testing::ExitedWithCode (0), "");

    std::ifstream in (file);
    std::vector<std::string> blocks;
    std::string first;
    // Takes the old line off first, so the loop sees only what the child wrote.
    std::getline (in, first);
    EXPECT_EQ (first, "earlier");
    for (std::string line; std::getline (in, line);)
        if (line.rfind ("B ", 0) == 0)
            blocks.push_back (fieldValue (line, "blk"));
    EXPECT_EQ (blocks, (std::vector<std::string>{"1", "2", "3"}));
    fs::remove_all (dir);
}

// An empty variable must count as no trace at all, even when a block is processed.
TEST (KernelTraceFile, EmptyVariableCreatesNoFile)
{
    const fs::path dir = freshDirectory ("empty");
    const auto scenario = [&]
    {
        // Moves the child into the empty directory, so a file opened under a relative name would
        // show up there.
        if (::chdir (dir.c_str ()) != 0)
            std::_Exit (2);
        ::setenv ("TEVLO_KERNEL_TRACE", "", 1);
        KernelEngine engine;
        if (!engine.setup (48000.0, 128))
            std::_Exit (3);
        std::vector<float> l (64), r (64);
        float* outs[] = {l.data (), r.data ()};
        engine.processBlock (nullptr, 0, outs, 2, 64);
        std::_Exit (0);
    };
    EXPECT_EXIT (scenario (), ::testing::ExitedWithCode (0), "");
    EXPECT_TRUE (fs::is_empty (dir));
    fs::remove_all (dir);
}

} // namespace
} // namespace tevlo::test::engine
