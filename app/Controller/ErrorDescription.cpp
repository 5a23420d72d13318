/*
 * Sorts a captured exception by rethrowing it and letting the catch clauses pick its type, once to
 * get a text and once to single out one kind of resource exhaustion. Neither function lets the
 * rethrown exception escape.
 */
#include "app/Controller/ErrorDescription.h"

#include "app/Controller/ControllerTypes.h"
#include "app/Controller/MacProxyResourceExhausted.h"
#include "app/Engine/SubscriptionTextError.h"
#include "app/Engine/TunDaemonEngineError.h"
#include "app/Engine/TunDaemonError.h"
#include "app/Services/SubscriptionImportError.h"
#include "app/Services/SubscriptionParserError.h"
#include "TarvoMacCore/LocalizedText.h"

namespace tarvo {

QString describeError(const std::exception_ptr &error)
{
    // Rethrowing a null pointer is undefined behaviour, so no error gives an empty string.
    if (!error)
        return {};
    try {
        // The first matching clause wins, so std::exception must stay below the project's types:
        // AppViewModelError derives from it and would otherwise read "missingNode" instead of its
        // localized text.
        std::rethrow_exception(error);
    } catch (const TunDaemonError &e) {
        return e.localizedDescription();
    } catch (const TunDaemonEngineError &e) {
        return e.localizedDescription();
    } catch (const MacProxyResourceExhausted &e) {
        return e.localizedDescription();
    } catch (const SubscriptionTextError &e) {
        return e.localizedDescription();
    } catch (const SubscriptionImportError &e) {
        return e.localizedDescription();
    } catch (const SubscriptionParserError &e) {
        return e.localizedDescription();
    } catch (const AppViewModelError &e) {
        return e.localizedDescription();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return localized("Unknown error", "Error without a description");
    }
}

bool isRelaunchingResourceExhaustion(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const MacProxyResourceExhausted &e) {
        return e.kind() == MacProxyResourceExhausted::Kind::relaunching;
    } catch (...) {
        // Any other type is simply not the relaunching case.
        return false;
    }
}

} // namespace tarvo
