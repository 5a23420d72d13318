/*
 * Default byte-form access converts through the virtual string() and setString(), so a store may
 * override it to skip the conversion.
 */
#include "platform/PreferencesStore.h"

#include <QStringDecoder>

namespace tarvo {

PreferencesStore::~PreferencesStore() = default;

PreferencesStore::PreparedText PreferencesStore::PreparedText::of(const QString &text)
{
    PreparedText prepared;
    prepared.text = text;
    prepared.utf8 = text.toUtf8();
    // toUtf8() replaces a lone surrogate, so such a text would read back changed.
    prepared.exact = QStringView(text).isValidUtf16();
    return prepared;
}

std::optional<QByteArray> PreferencesStore::stringUtf8(const QString &key) const
{
    const auto text = string(key);
    if (!text)
        return std::nullopt;
    return text->toUtf8();
}

bool PreferencesStore::setStringUtf8(const QString &key, const QByteArray &utf8)
{
    // Without this flag the decoder drops a leading EF BB BF instead of keeping U+FEFF.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return setString(key, decoder.decode(utf8));
}

} // namespace tarvo
