#pragma once

#include <functional>

namespace tarvo {

// Runs `fn` on a later turn of the main thread's event loop. Safe from any
// thread. Every coroutine resumption of the toolkit goes through here, so none
// runs inside an emit, a cancel() or a worker thread.
void postToMainThread(std::function<void()> fn);

// True on the thread of the application object.
bool isMainThread();

} // namespace tarvo
