#pragma once

namespace tarvo {

// Hands the heap's free pages back to the system. Loading, importing or
// saving a large subscription frees tens of megabytes of temporaries that
// the allocator otherwise keeps resident for good (per thread, and behind
// live blocks). Blocks for a few milliseconds: call it off the main thread.
void releaseFreedMemory();

} // namespace tarvo
