/*
 * Gives the engine's optional hooks defaults that do nothing.
 */
#include "app/Engine/CoreEngine.h"

namespace tarvo {

CoreEngine::~CoreEngine() = default;

QCoro::Task<> CoreEngine::endLatencyProbe()
{
    co_return;
}

void CoreEngine::beginQuit() {}

} // namespace tarvo
