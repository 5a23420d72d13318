#pragma once

#include "app/Models/NodeItem.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tarvo {

// What one successful import gives.
struct SubscriptionImportResult {
    // The URL that was requested, not the target of a redirect.
    QUrl sourceURL;
    // Its text as given (escapes in path and query kept); for the record.
    QString sourceURLText;
    // The whole body, well-formed UTF-8, unchanged (still Base64 if sent so).
    QByteArray rawContent;
    // Never empty.
    QList<NodeItem> nodes;
    // Display text of the "X-Account-Expire" header.
    std::optional<QString> accountExpire;
};

} // namespace tarvo
