/*
 * Pairs a text with its UTF-8 bytes; a lone surrogate such as 0xD800 makes `exact` false.
 */
#include "platform/PreferencesStore.h"

namespace tarvo {

PreferencesStore::~PreferencesStore() = default;

PreferencesStore::PreparedText PreferencesStore::PreparedText::of(const QString &text)
{
    PreparedText prepared;
    prepared.text = text;
    prepared.utf8 = text.toUtf8();
    prepared.exact = QStringView(text).isValidUtf16();
    return prepared;
}

} // namespace tarvo
