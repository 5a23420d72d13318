#pragma once

#include <QString>

namespace tarvo {

// How one run of the network-service removal script ended.
struct DaemonUninstallOutcome {
    enum class Kind { failed, succeeded, cancelled };

    Kind kind = Kind::failed;
    QString text; // the reason to show; set for `failed` only

    static DaemonUninstallOutcome failed(QString reason) { return {Kind::failed, std::move(reason)}; }
    static DaemonUninstallOutcome succeeded() { return {Kind::succeeded, {}}; }
    static DaemonUninstallOutcome cancelled() { return {Kind::cancelled, {}}; }

    bool operator==(const DaemonUninstallOutcome &) const = default;
};

} // namespace tarvo
