#include "TarvoMacCore/JsonTextWriter.h"

#include "TarvoMacCore/JsonCoding.h"

#include <QJsonArray>
#include <QJsonObject>

#include <charconv>
#include <cmath>
#include <utility>

namespace tarvo {

void JsonTextWriter::separate()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_first.empty()) {
        if (!m_first.back())
            m_out.append(',');
        m_first.back() = false;
    }
}

void JsonTextWriter::beginObject()
{
    separate();
    m_out.append('{');
    m_first.push_back(true);
}

void JsonTextWriter::endObject()
{
    m_out.append('}');
    m_first.pop_back();
}

void JsonTextWriter::beginArray()
{
    separate();
    m_out.append('[');
    m_first.push_back(true);
}

void JsonTextWriter::endArray()
{
    m_out.append(']');
    m_first.pop_back();
}

void JsonTextWriter::key(QLatin1StringView name)
{
    keyText(QString(name));
}

void JsonTextWriter::keyText(const QString &name)
{
    separate();
    escaped(name);
    m_out.append(':');
    m_afterKey = true;
}

void JsonTextWriter::raw(const QByteArray &json)
{
    separate();
    m_out.append(json);
}

void JsonTextWriter::string(const QString &text)
{
    separate();
    escaped(text);
}

void JsonTextWriter::escaped(const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    m_out.reserve(m_out.size() + utf8.size() + 2);
    m_out.append('"');
    qsizetype plainStart = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8.at(i));
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        m_out.append(utf8.constData() + plainStart, i - plainStart);
        plainStart = i + 1;
        switch (c) {
        case '"':
            m_out.append("\\\"");
            break;
        case '\\':
            m_out.append("\\\\");
            break;
        case '\n':
            m_out.append("\\n");
            break;
        case '\r':
            m_out.append("\\r");
            break;
        case '\t':
            m_out.append("\\t");
            break;
        case '\b':
            m_out.append("\\b");
            break;
        case '\f':
            m_out.append("\\f");
            break;
        default: {
            const char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            m_out.append(esc, 6);
        }
        }
    }
    m_out.append(utf8.constData() + plainStart, utf8.size() - plainStart);
    m_out.append('"');
}

void JsonTextWriter::number(double value)
{
    if (!std::isfinite(value))
        throw JsonEncodingError(QStringLiteral("Unable to encode a number that is not finite."));
    separate();
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    m_out.append(buffer, result.ptr - buffer);
}

void JsonTextWriter::integer(qint64 value)
{
    separate();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    m_out.append(buffer, result.ptr - buffer);
}

void JsonTextWriter::boolean(bool value)
{
    separate();
    m_out.append(value ? "true" : "false");
}

void JsonTextWriter::date(ReferenceDate date)
{
    if (!date.isFinite())
        throw JsonEncodingError(QStringLiteral("Unable to encode a date that is not a finite number."));
    number(date.secondsSinceReferenceDate());
}

void JsonTextWriter::uuid(const QUuid &uuid)
{
    separate();
    m_out.append('"');
    m_out.append(uuid.toByteArray(QUuid::WithoutBraces).toUpper());
    m_out.append('"');
}

void JsonTextWriter::url(const QUrl &url)
{
    string(JsonCoding::urlText(url));
}

void JsonTextWriter::value(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        separate();
        m_out.append("null");
        break;
    case QJsonValue::Bool:
        boolean(v.toBool());
        break;
    case QJsonValue::Double: {
        // An exact Int64 (two different fallbacks agree) is written as such,
        // also beyond 2^53 where its double would round.
        const qint64 i = v.toInteger(0);
        if (i == v.toInteger(1))
            integer(i);
        else
            number(v.toDouble());
        break;
    }
    case QJsonValue::String:
        string(v.toString());
        break;
    case QJsonValue::Array: {
        beginArray();
        const QJsonArray a = v.toArray();
        for (const QJsonValue &e : a)
            value(e);
        endArray();
        break;
    }
    case QJsonValue::Object: {
        beginObject();
        const QJsonObject o = v.toObject();
        for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
            keyText(it.key());
            value(it.value());
        }
        endObject();
        break;
    }
    }
}

QByteArray JsonTextWriter::take()
{
    m_first.clear();
    m_afterKey = false;
    return std::exchange(m_out, QByteArray());
}

} // namespace tarvo
