/*
 * Reads plain text from the system clipboard through Qt and answers nullopt when there is no
 * clipboard or it holds no text; callers can use one shared instance.
 */
#include "platform/gui/QtClipboardTextSource.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tarvo {

std::optional<QString> QtClipboardTextSource::plainText() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return std::nullopt;
    const QMimeData *mime = clipboard->mimeData(QClipboard::Clipboard);
    if (!mime || !mime->hasText())
        return std::nullopt;
    return mime->text();
}

const QtClipboardTextSource &QtClipboardTextSource::shared()
{
    static const QtClipboardTextSource source;
    return source;
}

} // namespace tarvo
