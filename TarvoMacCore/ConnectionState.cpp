/*
 * Implements the payload access, comparison and JSON form of the connection state. The variant's
 * index serves as the Kind, and the Kind in turn indexes the table of case names, so the
 * alternatives, the enumerators and the names must keep the same order. Writing and reading share
 * that table.
 */
#include "TarvoMacCore/ConnectionState.h"

#include "TarvoMacCore/CanonicalText.h"
#include "TarvoMacCore/JsonCoding.h"

#include <array>

namespace tarvo {

namespace {

// In the order of Kind; a moved entry would change the JSON name of a state without a compile
// error.
constexpr std::array<const char *, 5> caseNames = {"idle", "connecting", "connected", "disconnecting", "failed"};

} // namespace

QString ConnectionState::caseName(Kind kind)
{
    return QString::fromLatin1(caseNames[static_cast<size_t>(kind)]);
}

std::optional<ReferenceDate> ConnectionState::since() const
{
    if (const auto *c = std::get_if<Connected>(&m_value))
        return c->since;
    return std::nullopt;
}

std::optional<QString> ConnectionState::failureMessage() const
{
    if (const auto *f = std::get_if<Failed>(&m_value))
        return f->message;
    return std::nullopt;
}

bool ConnectionState::operator==(const ConnectionState &other) const
{
    // Once the indexes match, the std::get calls below cannot throw, as both sides hold the same
    // alternative.
    if (m_value.index() != other.m_value.index())
        return false;
    // Messages that differ only in composed or decomposed characters count as equal.
    if (const auto *f = std::get_if<Failed>(&m_value))
        return canonicallyEqual(f->message, std::get<Failed>(other.m_value).message);
    if (const auto *c = std::get_if<Connected>(&m_value))
        return c->since == std::get<Connected>(other.m_value).since;
    return true;
}

QJsonObject ConnectionState::toJson() const
{
    // Stays empty for the states without a payload, which gives {"idle":{}}.
    QJsonObject inner;
    if (const auto *c = std::get_if<Connected>(&m_value))
        inner.insert(QStringLiteral("since"), JsonCoding::dateJson(c->since));
    else if (const auto *f = std::get_if<Failed>(&m_value))
        inner.insert(QStringLiteral("message"), f->message);
    QJsonObject outer;
    outer.insert(caseName(kind()), inner);
    return outer;
}

ConnectionState ConnectionState::fromJson(const QJsonValue &value, const QString &path)
{
    const QJsonObject object = JsonCoding::objectValue(value, path);
    // Holds the last name matched, so it is only meaningful once the count is known to be one.
    // {"idle":{},"other":1} reads as idle, but {"idle":{},"connecting":{}} is refused.
    std::optional<Kind> found;
    int count = 0;
    for (size_t i = 0; i < caseNames.size(); ++i) {
        if (object.contains(QLatin1StringView(caseNames[i]))) {
            ++count;
            found = static_cast<Kind>(i);
        }
    }
    if (count != 1) {
        throw JsonDecodingError(JsonDecodingError::Kind::typeMismatch, path,
                                QStringLiteral("Invalid number of keys found, expected one."));
    }
    const QString name = caseName(*found);
    const QString innerPath = JsonCoding::childPath(path, name);
    const QJsonObject inner = JsonCoding::objectValue(object.value(name), innerPath);
    switch (*found) {
    case Kind::idle:
        return idle();
    case Kind::connecting:
        return connecting();
    case Kind::disconnecting:
        return disconnecting();
    case Kind::connected:
        return connected(JsonCoding::requireDate(inner, QStringLiteral("since"), innerPath));
    case Kind::failed:
        return failed(JsonCoding::requireString(inner, QStringLiteral("message"), innerPath));
    }
    // Each Kind returns inside the switch; this line only gives the function a value on its formal
    // last path.
    return idle();
}

} // namespace tarvo
