#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace tarvo {

// One response of the own HTTP client: the status line's number (any value),
// the decoded body, and the header fields with lower-cased names and trimmed
// values (a later line of the same name replaces an earlier one).
struct TarvoDirectGETResponse {
    qint64 statusCode = 0;
    QByteArray body;
    QMap<QString, QString> headers;

    // Lower-cases `name` and looks it up exactly; no trimming.
    std::optional<QString> valueForHTTPHeaderField(const QString &name) const;

    friend bool operator==(const TarvoDirectGETResponse &, const TarvoDirectGETResponse &) = default;
};

} // namespace tarvo
