// tevlo-vst3host: load a VST3 bundle the way a Linux DAW does and list it,
// render a WAV file through it, or run the check scenarios on it.
#include "tools/vst3host/commands.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Picks the subcommand named by the first argument and returns its result as the exit status of
// the process. The arguments after that name are handed on unread, so each subcommand parses and
// reports on its own options. The usage text goes to stdout when it was asked for and to stderr
// when the command line was wrong.
void printUsage (std::FILE* out)
{
    std::fputs (
        "usage:\n"
        "  tevlo-vst3host list BUNDLE [--class NAME|CID]\n"
        "  tevlo-vst3host render BUNDLE IN.wav OUT.wav [options]\n"
        "      --param ID_OR_TITLE=PLAIN       set a parameter (plain value) before rendering\n"
        "      --param-norm ID_OR_TITLE=NORM   set a parameter (normalised value)\n"
        "      --program N                     select program N of the first program list\n"
        "      --automate ID_OR_TITLE=FROM:TO  ramp a parameter (plain values) over the file\n"
        "      --automate-norm ID_OR_TITLE=FROM:TO   the same with normalised values\n"
        "      --automate-step N               frames between automation points (default 64)\n"
        "      --rate HZ                       processing rate (default: the file's rate)\n"
        "      --block N                       block size (default 512)\n"
        "      --load-state FILE               restore a state file before rendering\n"
        "      --save-state FILE               write a state file after rendering\n"
        "      --state FILE                    restore FILE if it exists, save to it afterwards\n"
        "      --format float|pcm16|pcm24      output encoding (default float)\n"
        "      --class NAME|CID                which audio effect class of the module\n"
        "  tevlo-vst3host check BUNDLE [--class NAME|CID] [--only NAME,...] [--timeout SECONDS] [--no-fork]\n"
        "BUNDLE is NAME.vst3 (its Contents/<machine>-linux/NAME.so is loaded) or a path to the .so.\n"
        "State files: \"TVST\", uint32 version 1, then the component state and the controller\n"
        "state, each as a uint32 length and its bytes (little-endian).\n",
        out);
}

} // namespace

int main (int argc, char** argv)
{
    // Checked before argv[1] is read and before args is built from argv + 2, which needs at least
    // two entries.
    if (argc < 2)
    {
        printUsage (stderr);
        return 2;
    }
    std::string command = argv[1];
    // With only a subcommand given, argv + 2 equals argv + argc and the vector is empty; the
    // subcommand then reports what it lacks.
    std::vector<std::string> args (argv + 2, argv + argc);
    if (command == "list")
        return tevlo::hosting::runList (args);
    if (command == "render")
        return tevlo::hosting::runRender (args);
    if (command == "check")
        return tevlo::hosting::runCheck (args);
    // Asking for help is a success and returns 0, unlike the same text printed after a mistake,
    // which returns 2.
    if (command == "help" || command == "--help" || command == "-h")
    {
        printUsage (stdout);
        return 0;
    }
    // The message names the rejected word before the long usage text.
    std::fprintf (stderr, "tevlo-vst3host: unknown command \"%s\"\n", command.c_str ());
    printUsage (stderr);
    return 2;
}
