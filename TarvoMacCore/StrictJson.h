#pragma once

#include <QByteArrayView>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace tarvo {

// The one JSON reader for everything the program reads (stored files,
// preferences, the daemon's replies, subscription documents): RFC 8259
// exactly, checked over the bytes in one pass before any value is built.
//
// - The text is well-formed UTF-8; one leading byte order mark before the
//   text is skipped (RFC 8259 allows a reader to), nowhere else.
// - Strings hold no raw control characters (below U+0020) and only the
//   escapes \" \\ \/ \b \f \n \r \t \uXXXX. A \u escape of a surrogate must
//   be a high one directly followed by an escaped low one: a lone surrogate
//   is refused (it names no character; the writers never produce one and
//   write a lone surrogate of a QString as U+FFFD).
// - Numbers follow the grammar exactly (no ".5", "1.", "1.e5", "+1", "01");
//   one whose value is beyond the range of a double (1e400, also 1e-400) is
//   refused. An integer literal within the signed 64-bit range reads as that
//   integer, and so does a fraction or exponent form of a whole number
//   strictly inside it ("5.0", as Qt's reader does); any other number reads
//   as the nearest double (so an integer literal below -2^63 does not pass
//   for -2^63, nor does the text that double is written as).
// - Nothing but white space after the value; at most `maximumDepth` nested
//   arrays and objects.
// - A string keeps every character, a leading U+FEFF too. With repeated
//   member names the last one counts.
//
// Qt's reader accepts more and changes values (it drops a leading U+FEFF
// from strings, clamps integers below -2^63), so it builds the values only
// of a checked text it is known to read alike; the rest is built here.
class StrictJson {
public:
    StrictJson() = delete;

    static constexpr int maximumDepth = 512;

    struct Error {
        qsizetype offset = 0; // byte offset of the fault
        QString reason;
    };

    struct CheckResult {
        std::optional<Error> error;
        // The text has a string that starts with U+FEFF, an integer literal
        // below -2^63 or a scalar at the top: Qt's reader would build other
        // values than this one.
        bool needsOwnBuild = false;
        bool ok() const { return !error; }
    };

    // The one-pass check alone.
    static CheckResult check(QByteArrayView bytes);

    // The value of a JSON text (any value at the top level). Throws
    // JsonDecodingError (dataCorrupted) naming the fault and its offset.
    static QJsonValue parse(QByteArrayView bytes);

    // As parse(), always building the values here (never through Qt's
    // reader); for comparing the two paths.
    static QJsonValue parseWithOwnBuilder(QByteArrayView bytes);

    // Walks a checked text value by value without building a tree, for
    // large documents read straight into records. The bytes must outlive it.
    class Cursor {
    public:
        enum class Type { object, array, string, number, boolean, null };

        // Type of the value at the cursor.
        Type peek() const;
        // Steps into the array or object at the cursor.
        void enter();
        // Inside an array or object: true when another element or member
        // follows (the cursor is then on it, or on its name), false at the
        // end (the cursor is then after the container).
        bool next();
        // A member's name; the cursor is then on its value.
        QString name();
        // The same without decoding, for a name that holds no escape: its
        // bytes as written (its UTF-8). A null view, and the cursor still on
        // the name, when it holds one.
        QByteArrayView plainName();
        // The name's UTF-8 either way: as written, or decoded into `scratch`
        // when it holds an escape.
        QByteArrayView nameUtf8(QByteArray &scratch);
        // The value at the cursor, which must be of that type.
        QString string();
        // The string at the cursor without decoding, when it holds no
        // escape: its bytes as written (its UTF-8). A null view, and the
        // cursor still on the string, when it holds one.
        QByteArrayView plainString();
        double number();
        // The number as parse() builds it: an integer kept exactly.
        QJsonValue numberValue();
        bool boolean();
        // The value at the cursor, whatever it is, built as parse() builds it.
        QJsonValue value();
        // Steps over the value at the cursor, whatever it is.
        void skip();
        // How far this cursor is past `earlier`, in bytes of the text.
        qsizetype bytesSince(const Cursor &earlier) const { return m_p - earlier.m_p; }

    private:
        friend class StrictJson;
        Cursor(const char *p, const char *end)
            : m_p(p)
            , m_end(end)
        {
        }
        void skipSpace();
        const char *m_p;
        const char *m_end;
    };

    // A cursor on the top value; throws as parse() does.
    static Cursor cursor(QByteArrayView bytes);
};

} // namespace tarvo
