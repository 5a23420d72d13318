/*
 * Anchors the interface's virtual destructor, and so typically its vtable, here.
 */
#include "app/Engine/CoreEngine.h"

namespace tarvo {

CoreEngine::~CoreEngine() = default;

} // namespace tarvo
