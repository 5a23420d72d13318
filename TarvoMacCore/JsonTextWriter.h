#pragma once

#include "TarvoMacCore/ReferenceDate.h"

#include <QByteArray>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <vector>

namespace tarvo {

// Writes compact JSON text straight into bytes, for the large values that
// are saved often (the application snapshot): building a QJsonObject tree
// first costs several times more. The output follows the same rules as the
// types' toJson() forms and reads back with StrictJson. It is the one
// writer: JsonCoding::compactBytes() writes QJson values through it, so a
// lone surrogate (never made by the reader) comes out as U+FFFD in both.
class JsonTextWriter {
public:
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();

    // A member name; the next call writes its value.
    void key(QLatin1StringView name);

    void string(const QString &text);
    // The same for a text held as UTF-8 (the same output as string() of
    // its decoded text), without decoding it.
    void utf8String(const QByteArray &utf8);
    // Shortest text that reads back as the same double; throws
    // JsonEncodingError for a value that is not finite.
    void number(double value);
    void integer(qint64 value);
    void boolean(bool value);
    void date(ReferenceDate date);
    void uuid(const QUuid &uuid);
    void url(const QUrl &url);
    // Any QJson value (objects with their members in Qt's order).
    void value(const QJsonValue &value);
    // A value already written as JSON text by another writer, copied as is.
    void raw(const QByteArray &json);

    QByteArray take();
    // Room for about this many bytes of output, so a long list grows once.
    void reserve(qsizetype bytes) { m_out.reserve(bytes); }

private:
    void separate();
    void keyText(const QString &name);
    void escaped(const QString &text);
    void escapedUtf8(const QByteArray &utf8);

    QByteArray m_out;
    std::vector<bool> m_first; // per open container: nothing written yet
    bool m_afterKey = false;
};

} // namespace tarvo
