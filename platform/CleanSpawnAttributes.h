#pragma once

#include <csignal>
#include <spawn.h>

namespace tarvo {

// Initialises spawn attributes for a child that starts with no blocked
// signals and every signal at its default, whatever this process blocks or
// ignores (SIGPIPE above all); `extraFlags` adds e.g. POSIX_SPAWN_SETPGROUP.
// The caller destroys the attributes.
inline void initCleanSpawnAttributes(posix_spawnattr_t *attr, short extraFlags = 0)
{
    posix_spawnattr_init(attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(attr, &none);
    posix_spawnattr_setsigdefault(attr, &all);
    posix_spawnattr_setflags(attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
}

} // namespace tarvo
