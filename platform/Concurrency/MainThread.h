#pragma once

#include <cstdint>
#include <functional>

namespace tarvo {

// Runs `fn` on a later turn of the main thread's event loop. Safe from any
// thread. Every coroutine resumption of the toolkit goes through here, so none
// runs inside an emit, a cancel() or a worker thread. Once the application
// object has begun to go away (or before there is one) `fn` is dropped
// unrun: a blocking call that outlives the application must not resume into
// it.
void postToMainThread(std::function<void()> fn);

// True on the thread of the application object.
bool isMainThread();

// Resumptions of detached work carry the epoch in which the work began, and
// one that arrives in a later epoch is dropped. The product never advances
// it; the test main does between tests, so a blocking call begun in one test
// cannot resume inside the next one's event loop.
std::uint64_t resumptionEpoch();
void advanceResumptionEpoch();

namespace detail {
// Makes sure the application object's end closes the gate of
// postToMainThread(). Called on the main thread before work starts elsewhere
// that will post back, so that its first post cannot meet a dying object.
void armShutdownGate();
} // namespace detail

} // namespace tarvo
