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
    virtual ~PreferencesStore();

    virtual std::optional<QByteArray> data(const QString &key) const = 0;
    virtual std::optional<QString> string(const QString &key) const = 0;
    virtual bool setData(const QString &key, const QByteArray &value) = 0;
    virtual bool setString(const QString &key, const QString &value) = 0;
    // True also when there was nothing to remove.
    virtual bool remove(const QString &key) = 0;
};

} // namespace tarvo
