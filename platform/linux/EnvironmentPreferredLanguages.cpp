/*
 * Turns the locale variables into an ordered list of language tags. preferredLanguages collects
 * raw names by priority through variable, which reads either the fixed map or the process
 * environment, and languageTag then normalises or rejects each name.
 */
#include "platform/linux/EnvironmentPreferredLanguages.h"

#include <QtGlobal>

namespace tarvo {

EnvironmentPreferredLanguages::EnvironmentPreferredLanguages() = default;

EnvironmentPreferredLanguages::EnvironmentPreferredLanguages(QHash<QString, QString> environment)
    : m_fixed(std::move(environment))
{
}

QString EnvironmentPreferredLanguages::variable(const char *name) const
{
    // A name missing from the map reads as empty; it does not fall back to the process
    // environment.
    if (m_fixed)
        return m_fixed->value(QString::fromLatin1(name));
    return qEnvironmentVariable(name);
}

QString EnvironmentPreferredLanguages::languageTag(const QString &localeName)
{
    QString name = localeName.trimmed();
    const qsizetype at = name.indexOf(QLatin1Char('@'));
    if (at >= 0)
        name.truncate(at);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return {};
    name.replace(QLatin1Char('_'), QLatin1Char('-'));
    return name;
}

QStringList EnvironmentPreferredLanguages::preferredLanguages() const
{
    QStringList names = variable("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        names.append(variable(name));
    QStringList tags;
    for (const QString &name : names) {
        const QString tag = languageTag(name);
        // The first occurrence keeps its rank: LANGUAGE "de:en" with LANG "de_DE.UTF-8" gives
        // "de", "en", "de-DE".
        if (!tag.isEmpty() && !tags.contains(tag))
            tags.append(tag);
    }
    return tags;
}

} // namespace tarvo
