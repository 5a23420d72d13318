// Small pure helpers: the subscription shortcut, the language choice of the
// device-time messages and the removal of repeated log entries.

#include "app/Controller/AppViewModelCore.h"

#include "platform/PreferredLanguages.h"
#include "TarvoMacCore/LocalizedText.h"
#include <QSet>

namespace tarvo {

bool AppViewModel::Core::usesChinese() const
{
    // `languages` is an optional dependency: without it the device-time message is requested with
    // false.
    if (!deps.languages)
        return false;
    return prefersChinese(deps.languages->preferredLanguages());
}

QList<DiagnosticLogEntry> AppViewModel::Core::deduplicateDiagnosticsPreservingOrder(
    const QList<DiagnosticLogEntry> &entries)
{
    QList<DiagnosticLogEntry> kept;
    kept.reserve(entries.size());
    QSet<QUuid> seen;
    for (const DiagnosticLogEntry &entry : entries) {
        // The id alone decides, so the first entry with an id wins even if a later one differs in
        // other fields: ids A, B, A give A, B.
        if (seen.contains(entry.id))
            continue;
        seen.insert(entry.id);
        kept.append(entry);
    }
    return kept;
}

QString AppViewModel::Core::makeSubscriptionShortcut(const QUrl &url)
{
    QString path = url.path(QUrl::FullyDecoded);
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // The match may start anywhere in the trimmed path: "api/sub/abc/x" has the marker at 4, and
    // the text from 8, "abc/x", yields "abc". A bare "/sub/" is already trimmed to "sub", so it
    // has no marker and is returned whole below.
    const qsizetype marker = path.indexOf(QLatin1String("sub/"));
    if (marker >= 0) {
        const QStringList pieces = path.mid(marker + 4).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!pieces.isEmpty() && !pieces.first().isEmpty())
            return pieces.first();
    }
    if (!path.isEmpty())
        return path;
    if (!url.host().isEmpty()) {
        // QUrl::port() gives -1 when the URL names no port, so a scheme's default port is not
        // appended.
        if (url.port() >= 0)
            return url.host() + QLatin1Char(':') + QString::number(url.port());
        return url.host();
    }
    return url.toString(QUrl::FullyEncoded);
}

} // namespace tarvo
