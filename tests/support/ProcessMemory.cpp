/*
 * Reads and resets this process's memory figures through Linux's /proc/self.
 */
#include "support/ProcessMemory.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include <malloc.h>

namespace tarvo::test {

long processStatusKiB(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        // The colon in `prefix` rules out longer names; strtol skips the padding and stops before
        // the unit.
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

long resetPeakResidentKiB()
{
    ::malloc_trim(0);
    // Trimming comes first so the new peak excludes freed memory.
    std::ofstream("/proc/self/clear_refs") << "5";
    return processStatusKiB("VmRSS");
}

} // namespace tarvo::test
