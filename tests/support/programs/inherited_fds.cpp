// Prints the descriptors it was started with, one per line, leaving out the
// one it opens itself to list them.
#include <cstdio>
#include <cstdlib>
#include <dirent.h>

int main()
{
    DIR *listing = ::opendir("/proc/self/fd");
    if (!listing)
        return 1;
    const int own = ::dirfd(listing);
    while (const dirent *entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.')
            continue;
        if (std::atoi(entry->d_name) != own)
            std::printf("%s\n", entry->d_name);
    }
    ::closedir(listing);
    return 0;
}
