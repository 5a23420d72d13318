// A rejected hot reload: the previous choice restored, saved and sent again.

#include "app/Controller/AppViewModelCore.h"

#include "app/Engine/CoreEngine.h"
#include "TarvoMacCore/TunnelRuntimeConfiguration.h"

namespace tarvo {

// An empty argument leaves its part of the choice alone, so a mode-only change rolls back without
// touching the node. The result is saved either way.
void AppViewModel::Core::revertPendingSelectionChange(std::optional<TunnelMode> rollbackMode,
                                                      std::optional<QUuid> rollbackNodeID)
{
    if (rollbackMode)
        setMode(*rollbackMode);
    if (rollbackNodeID && subscription) {
        SubscriptionRecord record = *subscription;
        record.selectedNodeID = rollbackNodeID;
        setSubscription(std::move(record));
    }
    persist();
}

// True means the engine accepted the restored choice. On false the restored choice is still set
// and saved; only the running session did not take it.
QCoro::Task<bool> AppViewModel::Core::rollbackSelectionAfterHotReloadFailure(std::optional<TunnelMode> rollbackMode,
                                                                             std::optional<QUuid> rollbackNodeID)
{
    revertPendingSelectionChange(rollbackMode, rollbackNodeID);
    if (!sessionDisplayPhase.isProxyActive())
        co_return false;
    // A restored choice that fails the preflight cannot be sent, so the session is brought down to
    // idle instead of running on.
    if (!guardSubscriptionPreflight(false)) {
        auto teardown =
            forceTeardownToIdle(QStringLiteral("hot-reload-rollback-preflight"), false, deps.timings.teardownWait);
        co_await teardown;
        co_return false;
    }
    const std::optional<NodeItem> node = subscription ? subscription->selectedNode() : std::nullopt;
    if (!node)
        co_return false;
    const TunnelRuntimeConfiguration configuration = runtimeConfiguration(*subscription, *node);
    // The await sits inside the try because a failed reload throws there; the failure becomes
    // false for the caller.
    try {
        auto reloading = proxyEngine->reloadConfiguration(configuration);
        co_await reloading;
    } catch (...) {
        co_return false;
    }
    co_return true;
}

} // namespace tarvo
