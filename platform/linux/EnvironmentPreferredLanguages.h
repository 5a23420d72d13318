#pragma once

#include "platform/PreferredLanguages.h"

#include <QHash>

#include <optional>

namespace tarvo {

// The preferred languages from the locale environment: LANGUAGE (a colon
// list), then LC_ALL, LC_MESSAGES and LANG; the codeset and modifier are
// stripped ("zh_CN.UTF-8@pinyin" gives "zh-CN"), "C" and "POSIX" are
// ignored, and each tag appears once.
class EnvironmentPreferredLanguages final : public PreferredLanguages {
public:
    // The process environment.
    EnvironmentPreferredLanguages();
    // Fixed values, for tests: variable name → value.
    explicit EnvironmentPreferredLanguages(QHash<QString, QString> environment);

    QStringList preferredLanguages() const override;

    // One locale name as a language tag; empty for "C", "POSIX" or blank.
    static QString languageTag(const QString &localeName);

private:
    std::optional<QHash<QString, QString>> m_fixed;
    QString variable(const char *name) const;
};

} // namespace tarvo
