#pragma once

#include "platform/ClipboardTextSource.h"

#include <QString>

namespace tarvo {

// Reads a subscription URL candidate from the clipboard. Whether it is a URL
// is decided by SubscriptionImporter::validateURL.
class ClipboardSubscriptionSource {
public:
    // `source` must outlive this object.
    explicit ClipboardSubscriptionSource(const ClipboardTextSource &source);

    // The clipboard's text trimmed; throws SubscriptionImportError::emptyClipboard
    // when there is none or only blanks.
    QString readURLString() const;

private:
    const ClipboardTextSource *m_source;
};

} // namespace tarvo
