#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarvo {

// The user's preferences ("user defaults"): data and text values by key,
// kept across launches. A read gives nothing when the key is absent or holds
// the other kind of value. A change reports whether it was kept: false when
// the value could not be stored (or the key not removed), in which case the
// key holds what it held before. Called on the main thread.
class PreferencesStore {
public:
    // A text with its UTF-8 form made ahead, off the main thread for a
    // large one.
    struct PreparedText {
        QString text;
        QByteArray utf8;
        bool exact = true; // no lone surrogate: the UTF-8 reads back as the text
        static PreparedText of(const QString &text);
    };

    virtual ~PreferencesStore();

    virtual std::optional<QByteArray> data(const QString &key) const = 0;
    virtual std::optional<QString> string(const QString &key) const = 0;
    virtual bool setData(const QString &key, const QByteArray &value) = 0;
    virtual bool setString(const QString &key, const QString &value) = 0;
    // As setString(key, value.text); a store that writes UTF-8 uses the form
    // made ahead.
    virtual bool setPreparedString(const QString &key, const PreparedText &value) { return setString(key, value.text); }
    // A text value as UTF-8, for a large text kept as bytes (the raw
    // subscription): a store that writes UTF-8 reads and sets it without
    // decoding. The set form takes well-formed UTF-8; a leading U+FEFF is
    // part of the text.
    virtual std::optional<QByteArray> stringUtf8(const QString &key) const;
    virtual bool setStringUtf8(const QString &key, const QByteArray &utf8);
    // A caller that holds a large text in another form (compressed) marks
    // the text now stored under `key` with that form's shared buffer, and
    // later learns whether the key still holds it without comparing
    // megabytes. A store that cannot tell forgets the mark (the default):
    // the caller then compares the text itself.
    virtual void markString(const QString &key, const QByteArray &token) { Q_UNUSED(key); Q_UNUSED(token); }
    virtual bool holdsMarkedString(const QString &key, const QByteArray &token) const
    {
        Q_UNUSED(key);
        Q_UNUSED(token);
        return false;
    }
    // True also when there was nothing to remove.
    virtual bool remove(const QString &key) = 0;
};

} // namespace tarvo
