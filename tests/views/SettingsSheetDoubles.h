#pragma once

#include "app/Views/SettingsSheet.h"
#include "platform/InstalledApplicationLookup.h"
#include "platform/SystemSettingsOpener.h"

#include <QStringList>

namespace tarvo::test {

// Installed exactly when the identifier is listed.
class ListedApplications final : public InstalledApplicationLookup {
public:
    explicit ListedApplications(QStringList ids = {}) : ids(std::move(ids)) {}
    bool isInstalled(const QString &bundleIdentifier) const override { return ids.contains(bundleIdentifier); }
    QStringList ids;
};

class RecordingSettingsOpener final : public SystemSettingsOpener {
public:
    // Asked on each call, so a test can change missing between two sheets.
    bool canOpen(Pane pane) const override { return !missing.contains(pane); }
    void open(Pane pane) override { opened.append(pane); }
    QList<Pane> opened;
    QList<Pane> missing; // panels this desktop lacks
};

inline const ForeignAppEnvironment cleanEnvironment{QStringLiteral("America/Los_Angeles"), QStringLiteral("en_US"),
                                                   {QStringLiteral("en-US")}};
inline const ForeignAppEnvironment mainlandTimeZoneEnvironment{QStringLiteral("Asia/Shanghai"),
                                                              QStringLiteral("en_US"), {QStringLiteral("en-US")}};

inline SettingsSheet::Services sheetServices(QStringList installed, std::shared_ptr<RecordingSettingsOpener> opener,
                                             ForeignAppEnvironment environment = cleanEnvironment)
{
    // The environment is copied into the callback, so later changes to the caller's variable do
    // not reach the sheet.
    return {std::make_shared<ListedApplications>(std::move(installed)), std::move(opener),
            [environment] { return environment; }};
}

} // namespace tarvo::test
