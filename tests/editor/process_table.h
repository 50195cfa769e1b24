// What the editor tests read of other processes through /proc: the helper's
// descendants (WebKit's web process among them), their state, memory and CPU
// time.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tevlo::test::editor
{

struct ProcessInfo
{
    pid_t pid = 0;
    pid_t parent = 0;
    char state = '?';
    std::string name;
    long long cpuTicks = 0; // user + system
};

inline bool readProcess (pid_t pid, ProcessInfo& info)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
    std::string text;
    if (!std::getline (in, text))
        return false;
    // The name is in parentheses and may hold spaces or parentheses itself.
    const std::size_t open = text.find ('('), close = text.rfind (')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    info.pid = pid;
    info.name = text.substr (open + 1, close - open - 1);
    std::istringstream rest (text.substr (close + 1));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field)
        fields.push_back (field);
    // Fields from the state on: state ppid pgrp session tty tpgid flags
    // minflt cminflt majflt cmajflt utime stime.
    if (fields.size () < 13)
        return false;
    info.state = fields[0].empty () ? '?' : fields[0][0];
    info.parent = static_cast<pid_t> (std::atol (fields[1].c_str ()));
    info.cpuTicks = std::atoll (fields[11].c_str ()) + std::atoll (fields[12].c_str ());
    return true;
}

inline std::vector<ProcessInfo> allProcesses ()
{
    std::vector<ProcessInfo> list;
    DIR* dir = ::opendir ("/proc");
    if (!dir)
        return list;
    while (dirent* entry = ::readdir (dir))
    {
        char* end = nullptr;
        const long pid = std::strtol (entry->d_name, &end, 10);
        ProcessInfo info;
        if (end != entry->d_name && *end == '\0' && readProcess (static_cast<pid_t> (pid), info))
            list.push_back (info);
    }
    ::closedir (dir);
    return list;
}

// `root` and every process below it.
inline std::vector<ProcessInfo> processTree (pid_t root)
{
    const std::vector<ProcessInfo> all = allProcesses ();
    std::vector<ProcessInfo> tree;
    for (const ProcessInfo& p : all)
        if (p.pid == root)
            tree.push_back (p);
    for (std::size_t i = 0; i < tree.size (); ++i)
        for (const ProcessInfo& p : all)
            if (p.parent == tree[i].pid)
                tree.push_back (p);
    return tree;
}

// The zombies whose parent is `parent` or one of its descendants.
inline std::vector<ProcessInfo> zombiesUnder (pid_t parent)
{
    std::vector<ProcessInfo> zombies;
    for (const ProcessInfo& p : processTree (parent))
        if (p.state == 'Z')
            zombies.push_back (p);
    return zombies;
}

// WebKit's web process below the helper (its name is cut to 15 bytes).
inline pid_t webProcessUnder (pid_t helper)
{
    for (const ProcessInfo& p : processTree (helper))
        if (p.name.rfind ("WebKitWebProces", 0) == 0 && p.state != 'Z')
            return p.pid;
    return 0;
}

struct Memory
{
    long long rssKb = 0;
    long long pssKb = 0;
};

inline Memory memoryOf (pid_t pid)
{
    Memory m;
    std::ifstream in ("/proc/" + std::to_string (pid) + "/smaps_rollup");
    std::string line;
    while (std::getline (in, line))
    {
        long long value = 0;
        if (std::sscanf (line.c_str (), "Rss: %lld kB", &value) == 1)
            m.rssKb = value;
        else if (std::sscanf (line.c_str (), "Pss: %lld kB", &value) == 1)
            m.pssKb = value;
    }
    return m;
}

} // namespace tevlo::test::editor
