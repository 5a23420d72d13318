#pragma once

namespace tarvo::test {

// A "Vm…" line of /proc/self/status in KiB (VmRSS, VmHWM), -1 when missing.
long processStatusKiB(const char *key);

// Returns freed memory to the system and starts a new peak (VmHWM) from
// here; gives the resident size it starts from.
long resetPeakResidentKiB();

} // namespace tarvo::test
