#pragma once

#include <QByteArray>
#include <QString>

namespace tarvo {

// Removes from both ends the Unicode space separators (Zs), U+2028, U+2029,
// U+0009..U+000D and U+0085. For subscription text, URLs, pasteboard text,
// expiry text and resolver entries.
QString trimmingWhitespaceAndNewlines(const QString &text);
// The same for a text held as UTF-8; the bytes themselves when nothing is
// trimmed (shared, not copied).
QByteArray trimmingWhitespaceAndNewlinesUtf8(const QByteArray &utf8);

// Removes from both ends the Unicode space separators (Zs) and TAB only.
// For HTTP header names and values.
QString trimmingWhitespace(const QString &text);

bool isWhitespaceOrNewline(QChar c);
bool isWhitespace(QChar c);

} // namespace tarvo
