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

// Whether the first of the user's preferred languages ("zh-CN", "en-US", ...)
// is Chinese; it picks the Chinese table and the Chinese device-time messages.
bool prefersChinese(const QStringList &preferredLanguages);

// The table for those languages: "zh_CN" for Chinese, else "en" (the English
// wording for Linux).
QString translationLanguage(const QStringList &preferredLanguages);

// Installs the table of `language` ("en", "zh_CN") into the application,
// with Qt's own texts for that language where the system has them; replaces
// what an earlier call installed. False when there is no such table.
bool installTranslations(const QString &language);
// Takes the installed tables out again: every key shows as it stands.
void removeTranslations();

} // namespace tarvo
