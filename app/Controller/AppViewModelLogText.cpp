// The log as plain text: one line per entry for the log sheets and their
// copy actions.

#include "app/Controller/AppViewModelCore.h"

#include <QStringList>

namespace tarvo {

QString AppViewModel::coreLogLine(const DiagnosticLogEntry &entry)
{
    // The user's own time zone; no date, no line end.
    const QDateTime when = entry.timestamp.toDateTime().toLocalTime();
    return when.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" [") + entry.category + QStringLiteral("] ")
           + entry.message;
}

QString AppViewModel::appLogsPlainText() const
{
    const QList<DiagnosticLogEntry> entries = d->appLogs();
    QStringList lines;
    lines.reserve(entries.size());
    for (const DiagnosticLogEntry &entry : entries)
        lines.append(coreLogLine(entry));
    return lines.join(QLatin1Char('\n'));
}

} // namespace tarvo
