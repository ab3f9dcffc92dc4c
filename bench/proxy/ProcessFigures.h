// What the benchmarks read about their own process: memory from /proc and a thread's CPU time.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <time.h>

namespace quorvel::bench {

// A "kB" field of /proc/self/status ("VmRSS:", "VmHWM:"), or -1.
inline long statusKb(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::char_traits<char>::length(field);
    while (std::getline(status, line)) {
        if (line.compare(0, n, field) == 0)
            return std::atol(line.c_str() + n);
    }
    return -1;
}

// The calling thread's CPU time in milliseconds.
inline double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

} // namespace quorvel::bench
