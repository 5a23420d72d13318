/*
 * Builds the failure's two texts, a sentence and a debug form, both chosen by kind.
 */
#include "app/Engine/GeoUpdateError.h"

namespace tarvo {

GeoUpdateError::GeoUpdateError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text))
{
    // Kept as a member because what() returns a pointer into these bytes.
    m_what = debugDescription().toUtf8();
}

QString GeoUpdateError::description() const
{
    if (m_kind == Kind::tooSmall)
        return m_text + QStringLiteral(".dat download is suspiciously small");
    return QStringLiteral("daemon rejected staged geo: ") + m_text;
}

QString GeoUpdateError::debugDescription() const
{
    const QString name = m_kind == Kind::tooSmall ? QStringLiteral("tooSmall") : QStringLiteral("daemon");
    return name + QStringLiteral("(\"") + m_text + QStringLiteral("\")");
}

} // namespace tarvo
