#include "TarvoMacCore/JsonTextWriter.h"

#include "TarvoMacCore/JsonCoding.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUtf8StringView>

#include <charconv>
#include <cstring>
#include <cmath>
#include <utility>

namespace tarvo {

// Has to run exactly once per value or name. For {"a":1,"b":2}, the name "a" finds its flag true,
// so it writes no comma and clears it; the value 1 finds m_afterKey and leaves the flags alone;
// the name "b" then writes the comma.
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
    // This must come before the push: the comma depends on the flag of the enclosing container,
    // not on that of the new one.
    separate();
    m_out.append('{');
    m_first.push_back(true);
}

void JsonTextWriter::endObject()
{
    m_out.append('}');
    // The parent's flag was cleared when this container opened, so the next sibling gets its
    // comma. Popping an empty vector is undefined, so a begin call must have come first.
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
    // The program's own names are plain ASCII: written as they are.
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Nothing has been written when the name is handed on, so separate() still runs once.
        // QString reads the name as Latin-1: byte 0xE9 becomes U+00E9 and comes out as two UTF-8
        // bytes.
        if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') {
            keyText(QString(name));
            return;
        }
    }
    separate();
    m_out.append('"').append(name.data(), name.size()).append("\":");
    m_afterKey = true;
}

void JsonTextWriter::keyText(const QString &name)
{
    separate();
    escaped(name);
    m_out.append(':');
    // Set only after separate(), which would otherwise take this name for a value and leave out
    // its comma.
    m_afterKey = true;
}

void JsonTextWriter::raw(const QByteArray &json)
{
    separate();
    // The bytes must hold exactly one JSON value: an empty array would still use up the comma or
    // the name before it.
    m_out.append(json);
}

void JsonTextWriter::string(const QString &text)
{
    separate();
    escaped(text);
}

namespace {

// UTF-8 of the text with every lone surrogate written as U+FFFD: JSON text
// cannot carry one (the reader refuses an escaped one), and the stored and
// the sent forms must agree on what it becomes.
QByteArray utf8Of(const QString &text)
{
    if (QStringView(text).isValidUtf16())
        return text.toUtf8();
    QString repaired = text;
    const qsizetype n = repaired.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = repaired.at(i);
        // A proper pair is stepped over whole. A high surrogate at the end or before another
        // character is replaced, so D83D 0041 becomes FFFD 0041. One unit replaces one, which
        // keeps n valid.
        if (c.isHighSurrogate() && i + 1 < n && repaired.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            repaired[i] = QChar::ReplacementCharacter;
    }
    return repaired.toUtf8();
}

} // namespace

namespace {

// Bytes the escaped form of `c` adds to it: 1 for a two-character escape, 5
// for \u00XX, 0 for a byte written as it is.
inline int escapeGrowth(unsigned char c)
{
    // Bytes from 0x80 up belong to UTF-8 sequences and count as written unchanged. These cases
    // must match the switch in escaped(), or the buffer size computed there is wrong.
    if (c >= 0x20)
        return (c == '"' || c == '\\') ? 1 : 0;
    switch (c) {
    case '\n':
    case '\r':
    case '\t':
    case '\b':
    case '\f':
        return 1;
    default:
        return 5;
    }
}

} // namespace

void JsonTextWriter::utf8String(const QByteArray &utf8)
{
    separate();
    // Bytes that are not UTF-8 would make the output unreadable: they are
    // written as the text Qt decodes from them.
    if (QUtf8StringView(utf8).isValidUtf8())
        escapedUtf8(utf8);
    else
        escaped(QString::fromUtf8(utf8));
}

void JsonTextWriter::escaped(const QString &text)
{
    escapedUtf8(utf8Of(text));
}

void JsonTextWriter::escapedUtf8(const QByteArray &utf8)
{
    static const char hex[] = "0123456789abcdef";
    const auto *in = reinterpret_cast<const unsigned char *>(utf8.constData());
    const qsizetype n = utf8.size();
    // One pass to size the output, one to fill it: a large text with many
    // quotes (a subscription document) is then one allocation, not one
    // append per escape.
    qsizetype growth = 0;
    for (qsizetype i = 0; i < n; ++i)
        growth += escapeGrowth(in[i]);
    const qsizetype start = m_out.size();
    m_out.resize(start + n + growth + 2);
    char *out = m_out.data() + start;
    *out++ = '"';
    if (growth == 0) {
        memcpy(out, in, size_t(n));
        out += n;
    } else {
        for (qsizetype i = 0; i < n; ++i) {
            const unsigned char c = in[i];
            if (c >= 0x20 && c != '"' && c != '\\') {
                *out++ = char(c);
                continue;
            }
            *out++ = '\\';
            switch (c) {
            case '"':
                *out++ = '"';
                break;
            case '\\':
                *out++ = '\\';
                break;
            case '\n':
                *out++ = 'n';
                break;
            case '\r':
                *out++ = 'r';
                break;
            case '\t':
                *out++ = 't';
                break;
            case '\b':
                *out++ = 'b';
                break;
            case '\f':
                *out++ = 'f';
                break;
            default:
                *out++ = 'u';
                *out++ = '0';
                *out++ = '0';
                *out++ = hex[c >> 4];
                *out++ = hex[c & 0xF];
            }
        }
    }
    *out++ = '"';
    Q_ASSERT(out == m_out.data() + m_out.size());
}

void JsonTextWriter::number(double value)
{
    if (!std::isfinite(value))
        throw JsonEncodingError(QStringLiteral("Unable to encode a number that is not finite."));
    separate();
    char buffer[32];
    // -2^63 is the one whole double in the 64-bit range that is not read as
    // an integer (a literal below -2^63 reads as it); its shortest form would
    // be the integer literal -2^63, so it goes out in exponent form.
    const auto result = value == -9223372036854775808.0
        ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific)
        : std::to_chars(buffer, buffer + sizeof buffer, value);
    m_out.append(buffer, result.ptr - buffer);
}

void JsonTextWriter::integer(qint64 value)
{
    separate();
    // The longest value, -9223372036854775808, takes 20 characters.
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
    // number() would refuse the value too; testing here gives the error a text that speaks of a
    // date.
    if (!date.isFinite())
        throw JsonEncodingError(QStringLiteral("Unable to encode a date that is not a finite number."));
    number(date.secondsSinceReferenceDate());
}

void JsonTextWriter::uuid(const QUuid &uuid)
{
    // Upper-case, 36 characters, hyphenated: the stored form of an id.
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = uuid.toRfc4122();
    // Filled exactly: 32 hex digits, 4 hyphens and 2 quotes, with no terminating zero.
    char text[38];
    char *out = text;
    *out++ = '"';
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *out++ = '-';
        const auto b = static_cast<unsigned char>(bytes[i]);
        *out++ = hex[b >> 4];
        *out++ = hex[b & 0xF];
    }
    *out++ = '"';
    separate();
    m_out.append(text, out - text);
}

void JsonTextWriter::url(const QUrl &url)
{
    string(JsonCoding::urlText(url));
}

// Calls itself once per nesting level, so stack use grows with the depth of the value.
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
        // An exact Int64 is written as such, also beyond 2^53 where its
        // double would round.
        if (const auto i = JsonCoding::exactInt64(v))
            integer(*i);
        else if (std::isfinite(v.toDouble()))
            number(v.toDouble());
        else
            value(QJsonValue(QJsonValue::Null)); // as QJsonDocument writes it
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
            // Names here come from data and may hold any character, so they take the escaping path
            // directly.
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
    // Resets the state even if containers are still open, so the writer can start a new document.
    // The buffer leaves with its capacity, so reserve() has to be called again for the next one.
    m_first.clear();
    m_afterKey = false;
    return std::exchange(m_out, QByteArray());
}

} // namespace tarvo
