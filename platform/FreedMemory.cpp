#include "platform/FreedMemory.h"

#include <cstdlib>

// A sanitizer's allocator replaces glibc's, whose arenas then were never set
// up: trimming them would read through null.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARVO_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TARVO_OWN_ALLOCATOR 1
#endif
#endif

#if defined(__GLIBC__) && !defined(TARVO_OWN_ALLOCATOR)
#include <malloc.h>
#endif

namespace tarvo {

void releaseFreedMemory()
{
#if defined(__GLIBC__) && !defined(TARVO_OWN_ALLOCATOR)
    malloc_trim(0);
#endif
}

} // namespace tarvo
