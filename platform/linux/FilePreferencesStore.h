#pragma once

#include "platform/PreferencesStore.h"

#include <QHash>
#include <QMutex>

#include <sys/stat.h>

namespace tarvo {

// Preferences kept as one file per key in a private folder (0700), each file
// (0600) written whole and atomically. A file starts with a one-line header
// naming its kind ("data" or "text"); the value's bytes follow unchanged.
// One file per key means a large value (the raw subscription) is not
// rewritten when a small one changes, and setting a value equal to the
// stored one writes nothing. Small values are cached and revalidated against
// the file's identity, size and modification time, so another instance (or a
// later launch) sees what this one wrote; of a large one only that identity
// is kept, with the mark of its holder (markString()). Only regular files are read: a
// link, FIFO or device at a value's path reads as no value.
class FilePreferencesStore final : public PreferencesStore {
public:
    // `directory` is created (with parents, 0700) when missing, and loses
    // the temporary files of writers that were killed.
    explicit FilePreferencesStore(QString directory);

    // The largest value file read or written (header included): far above a
    // stored subscription, and a bound on what a planted file can cost.
    static constexpr qint64 maxFileBytes = 128LL * 1024 * 1024;

    // $XDG_CONFIG_HOME/TarvoTun (default ~/.config/TarvoTun).
    static QString defaultLocation();

    const QString &directory() const { return m_directory; }
    // Where the value of `key` is kept; keys never leave the folder.
    QString filePathForKey(const QString &key) const;

    std::optional<QByteArray> data(const QString &key) const override;
    std::optional<QString> string(const QString &key) const override;
    bool setData(const QString &key, const QByteArray &value) override;
    bool setString(const QString &key, const QString &value) override;
    bool setPreparedString(const QString &key, const PreparedText &value) override;
    std::optional<QByteArray> stringUtf8(const QString &key) const override;
    bool setStringUtf8(const QString &key, const QByteArray &utf8) override;
    bool remove(const QString &key) override;
    void markString(const QString &key, const QByteArray &token) override;
    bool holdsMarkedString(const QString &key, const QByteArray &token) const override;

private:
    enum class Kind { data, text };
    struct FileStamp {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modifiedNs = 0;
        bool operator==(const FileStamp &) const = default;
    };
    struct Entry {
        Kind kind;
        QByteArray bytes; // the value as stored: a text's UTF-8
        FileStamp stamp;
        bool bytesKept = true; // else only the stamp (and mark) of a large value
        QByteArray mark;       // markString()'s token for this very file
    };

    // Values up to this size are kept in memory between reads; a larger one
    // (a subscription) is held by its reader in its own form.
    static constexpr qsizetype maxCachedDataBytes = 256 * 1024;
    static bool keptInCache(const Entry &entry);

    void ensureDirectory() const;
    static std::optional<FileStamp> stampOf(const QString &path);
    static FileStamp stampOf(const struct stat &status);
    // Caches what it may of the entry just read or written.
    void remember(const QString &key, const Entry &entry) const;
    // The entry for `key`, from the cache while the file is unchanged.
    std::optional<Entry> load(const QString &key) const;
    // The value under `key` when it is of `kind`.
    std::optional<QByteArray> bytes(const QString &key, Kind kind) const;
    // `bytes` is the value as stored (a text's UTF-8).
    bool store(const QString &key, Kind kind, const QByteArray &bytes);

    QString m_directory;
    mutable QMutex m_mutex;
    mutable QHash<QString, Entry> m_cache;
};

} // namespace tarvo
