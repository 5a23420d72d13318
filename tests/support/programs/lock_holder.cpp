// Holds an exclusive flock on a file for a while, for the cross-process lock
// tests. Usage: lock_holder <lock file> <milliseconds>
// Prints "locked" once the lock is held and "releasing" just before it lets
// go; exits 0 after releasing it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: lock_holder <lock file> <milliseconds>\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
        std::perror("lock_holder");
        return 1;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
    std::printf("releasing\n");
    std::fflush(stdout);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return 0;
}
