/*
 * Recognises a cancelled task by rethrowing the stored exception and letting the catch clauses
 * sort it by type; null counts as not cancelled.
 */
#include "app/Controller/CancellationError.h"

#include "TarvoMacCore/TarvoDirectGETCancelled.h"

namespace tarvo {

bool CancellationError::matches(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError &) {
        return true;
    } catch (const TarvoDirectGETCancelled &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace tarvo
