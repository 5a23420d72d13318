// The import flows' side of the controller: every import first tears the
// session down.

#include "app/Controller/AppViewModelCore.h"

#include "TarvoMacCore/LocalizedText.h"

namespace tarvo {

QCoro::Task<> AppViewModel::Core::ensureDisconnectedBeforeImport()
{
    const bool sessionFound = sessionDisplayPhase.isProxyActive() || sessionDisplayPhase.isBusy()
                              || connectionOperationTask.isValid();
    if (sessionFound)
        appendDiagnostic(DiagnosticCategory::importFlow,
                         localized("Disconnecting current session before import.", "Disconnect before import log"));
    auto teardown = forceTeardownToIdle(QStringLiteral("import-prep"), true, deps.timings.teardownWait);
    co_await teardown;
}

} // namespace tarvo
