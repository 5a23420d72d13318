/*
 * Turns the clipboard's plain text into a trimmed candidate, or throws when there is nothing to
 * use.
 */
#include "app/Services/ClipboardSubscriptionSource.h"

#include "app/Services/SubscriptionImportError.h"
#include "TarvoMacCore/TextTrimming.h"

namespace tarvo {

ClipboardSubscriptionSource::ClipboardSubscriptionSource(const ClipboardTextSource &source) : m_source(&source) {}

QString ClipboardSubscriptionSource::readURLString() const
{
    const std::optional<QString> text = m_source->plainText();
    if (!text)
        throw SubscriptionImportError(SubscriptionImportError::Code::emptyClipboard);
    const QString trimmed = trimmingWhitespaceAndNewlines(*text);
    // Tested after trimming, so text of only spaces and line breaks fails with the same code as no
    // text.
    if (trimmed.isEmpty())
        throw SubscriptionImportError(SubscriptionImportError::Code::emptyClipboard);
    return trimmed;
}

} // namespace tarvo
