/*
 * Stores the first outcome before posting the single resumption, so the coroutine can read it when
 * it resumes.
 */
#include "platform/Concurrency/OneShotResume.h"

#include "platform/Concurrency/MainThread.h"

namespace tarvo::detail {

bool OneShotResume::fire(bool outcome)
{
    if (m_fired)
        return false;
    m_fired = true;
    m_outcome = outcome;
    postToMainThread([h = m_handle] { h.resume(); });
    return true;
}

} // namespace tarvo::detail
