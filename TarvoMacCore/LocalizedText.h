#pragma once

#include <QString>
#include <QStringList>

namespace tarvo {

// The translation context of every user-visible text.
inline constexpr const char localizationContext[] = "Tarvo";

// Looks up a user-visible text with its English wording as the key and a
// translator comment; without a translation the key itself is returned.
QString localized(const char *key, const char *comment);

// Looks the key up, then fills its placeholders from `args` in one pass, so
// an argument that itself holds "%@" or "%1" is never substituted again.
// Placeholders: "%@", "%d", "%i", "%u", "%ld", "%lu", "%lld", "%llu", "%s"
// take the next argument in order; "%1".."%99" and "%1$@" (also with d/ld/...)
// take that argument by position; "%%" is a literal "%". A placeholder
// without a matching argument is left as it stands.
QString localizedFormat(const char *key, const char *comment, const QStringList &args);

// The formatting step alone, for texts already looked up.
QString formatPlaceholders(const QString &format, const QStringList &args);

} // namespace tarvo
