/*
 * Logs a task error that nobody received, then passes it to one process-wide handler. The setter
 * and the report share the handler through a function-local static without a lock, so both belong
 * on the same thread.
 */
#include "platform/Concurrency/UnobservedTaskError.h"

#include <QLoggingCategory>

#include <stdexcept>

namespace tarvo {
namespace {

Q_LOGGING_CATEGORY(lcTasks, "tarvo.tasks")

UnobservedTaskErrorHandler &handlerSlot()
{
    static UnobservedTaskErrorHandler handler;
    return handler;
}

} // namespace

UnobservedTaskErrorHandler setUnobservedTaskErrorHandler(UnobservedTaskErrorHandler handler)
{
    return std::exchange(handlerSlot(), std::move(handler));
}

namespace detail {

QString describeError(std::exception_ptr error)
{
    try {
        // Rethrown to learn its type; `error` must not be null. A thrown int ends in the
        // catch-all.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

void reportUnobservedTaskError(const QString &taskName, std::exception_ptr error)
{
    qCCritical(lcTasks).noquote() << "task" << taskName << "failed and nobody awaited it:" << describeError(error);
    // A copy: the handler may replace itself.
    if (UnobservedTaskErrorHandler handler = handlerSlot())
        handler(taskName, error);
}

} // namespace detail
} // namespace tarvo
