// `check`: runs every scenario in a child process of its own, so a crash or a
// hang of the plug-in fails that scenario and the rest still run. The exit
// status is 0 only when every scenario passed.
#include "tools/vst3host/commands.h"

#include "tools/vst3_hosting/text.h"
#include "tools/vst3host/check_scenarios.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

namespace tevlo::hosting
{

namespace
{

// Gives "PASS name (note)" or "FAIL name: reason", and just the verdict and name when there is no
// text.
std::string formatLine (const char* name, const Outcome& outcome)
{
    std::string line = std::string (outcome.passed ? "PASS " : "FAIL ") + name;
    if (!outcome.text.empty ())
        line += outcome.passed ? " (" + outcome.text + ")" : ": " + outcome.text;
    return line;
}

// The child writes "P" or "F" and its text to the pipe, then leaves without
// running the plug-in's static destructors a second time.
Outcome runForked (const Scenario& scenario, const CheckTarget& target, int timeoutSeconds)
{
    int fds[2];
    if (pipe (fds) != 0)
        return Outcome::fail (std::string ("pipe failed: ") + std::strerror (errno));
    // fork copies unwritten stdio buffers, and the child flushes its own before leaving, so
    // anything still pending here would be printed twice.
    std::fflush (stdout);
    std::fflush (stderr);
    pid_t pid = fork ();
    if (pid < 0)
    {
        close (fds[0]);
        close (fds[1]);
        return Outcome::fail (std::string ("fork failed: ") + std::strerror (errno));
    }
    if (pid == 0)
    {
        close (fds[0]);
        Outcome outcome = scenario.run (target);
        std::string message = (outcome.passed ? "P" : "F") + outcome.text;
        const char* data = message.data ();
        std::size_t left = message.size ();
        // write may take only part of a long message, so the rest is offered again.
        while (left > 0)
        {
            ssize_t n = write (fds[1], data, left);
            if (n <= 0)
                break;
            data += n;
            left -= static_cast<std::size_t> (n);
        }
        close (fds[1]);
        std::fflush (stdout);
        std::fflush (stderr);
        _exit (0);
    }
    // The pipe reports its end only when no write end is open. If the parent kept this one, the
    // loop below would wait for the deadline even after the child had left.
    close (fds[1]);

    std::string message;
    auto deadline = std::chrono::steady_clock::now () + std::chrono::seconds (timeoutSeconds);
    bool timedOut = false;
    for (;;)
    {
        // Computed anew for each wait, so a child that keeps sending bytes or a signal that
        // interrupts poll can't extend the total time.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline -
                                                                           std::chrono::steady_clock::now ());
        if (left.count () <= 0)
        {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int ready = poll (&p, 1, static_cast<int> (left.count ()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
        {
            timedOut = ready == 0;
            break;
        }
        char chunk[4096];
        ssize_t n = read (fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 means the child has closed its end, either after its message or because it
        // died.
        if (n <= 0)
            break;
        message.append (chunk, static_cast<std::size_t> (n));
    }
    close (fds[0]);
    // Must come before waitpid, which has no time limit and would wait on a hung child.
    if (timedOut)
        kill (pid, SIGKILL);
    int status = 0;
    // Waiting also removes the ended child from the process table; a signal in between just
    // restarts the wait.
    while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // Tested before the signal status, because the SIGKILL sent above would otherwise be reported
    // as a crash.
    if (timedOut)
        return Outcome::fail ("timed out after " + std::to_string (timeoutSeconds) + " s");
    if (WIFSIGNALED (status))
        return Outcome::fail ("crashed (signal " + std::to_string (WTERMSIG (status)) + ", " +
                              strsignal (WTERMSIG (status)) + ")");
    if (!WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return Outcome::fail ("child exited with status " + std::to_string (WEXITSTATUS (status)));
    // The child sends at least its verdict letter, so an empty message means that it left early,
    // for instance when the plug-in called exit.
    if (message.empty ())
        return Outcome::fail ("no result from the scenario");
    // "P4 buses" becomes a pass with the text "4 buses".
    return {message[0] == 'P', message.substr (1)};
}

} // namespace

// Returns 2 for wrong arguments, 1 when a scenario failed and 0 otherwise. Arguments and scenario
// names are checked in full before the first scenario runs.
int runCheck (const std::vector<std::string>& args)
{
    CheckTarget target;
    std::set<std::string> only;
    bool fork = true;
    int timeoutSeconds = 120;
    for (std::size_t i = 0; i < args.size (); ++i)
    {
        const std::string& arg = args[i];
        // An option given last without its value matches none of these branches and ends as an
        // unexpected argument.
        if (arg == "--class" && i + 1 < args.size ())
        {
            target.classSelector = args[++i];
        }
        else if (arg == "--only" && i + 1 < args.size ())
        {
            std::stringstream names (args[++i]);
            std::string name;
            // Empty names are skipped, so "a,,b" selects a and b. Repeated options add to the same
            // set.
            while (std::getline (names, name, ','))
                if (!name.empty ())
                    only.insert (name);
        }
        else if (arg == "--timeout" && i + 1 < args.size ())
        {
            auto value = parseInteger (args[++i]);
            if (!value || *value < 1 || *value > 3600)
            {
                std::fprintf (stderr, "check: --timeout wants seconds from 1 to 3600\n");
                return 2;
            }
            timeoutSeconds = static_cast<int> (*value);
        }
        else if (arg == "--no-fork")
        {
            fork = false;
        }
        else if (target.bundle.empty () && arg.compare (0, 2, "--") != 0)
        {
            target.bundle = arg;
        }
        else
        {
            std::fprintf (stderr, "check: unexpected argument \"%s\"\n", arg.c_str ());
            return 2;
        }
    }
    if (target.bundle.empty ())
    {
        std::fprintf (stderr, "check: BUNDLE missing\n");
        return 2;
    }
    // A misspelt name would otherwise select nothing and the run would end with 0 failures.
    for (const std::string& name : only)
    {
        bool known = false;
        for (const Scenario& s : checkScenarios ())
            known = known || name == s.name;
        if (!known)
        {
            std::fprintf (stderr, "check: no scenario named \"%s\"\n", name.c_str ());
            return 2;
        }
    }

    int passed = 0;
    int failed = 0;
    // The table sets the order, whatever order --only names them in.
    for (const Scenario& scenario : checkScenarios ())
    {
        if (!only.empty () && only.count (scenario.name) == 0)
            continue;
        // Without a fork the scenario runs in this process: the timeout does not apply, and a
        // crash ends the whole run.
        Outcome outcome = fork ? runForked (scenario, target, timeoutSeconds) : scenario.run (target);
        std::printf ("%s\n", formatLine (scenario.name, outcome).c_str ());
        std::fflush (stdout);
        (outcome.passed ? passed : failed)++;
    }
    std::printf ("%d scenarios: %d passed, %d failed\n", passed + failed, passed, failed);
    return failed == 0 ? 0 : 1;
}

} // namespace tevlo::hosting
