#pragma once

namespace tarvo {

// Result of CoreEngine::attemptWakeSessionRepair(). The daemon keeps its
// session across sleep on its own, so the tunnel engine never repairs
// anything and always answers `notAttempted`.
enum class WakeSessionRepairOutcome {
    notAttempted,
    repaired,
    failed,
};

} // namespace tarvo
