#include "platform/linux/FilePreferencesStore.h"

#include "platform/AtomicFileWriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {

namespace {

const QByteArray dataHeader = QByteArrayLiteral("TarvoPreference 1 data\n");
const QByteArray textHeader = QByteArrayLiteral("TarvoPreference 1 text\n");
constexpr qsizetype maxEncodedKeyLength = 200;

// The stored text as it was set: QString::fromUtf8() would drop a leading
// U+FEFF.
QString textOf(QByteArrayView utf8)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

} // namespace

FilePreferencesStore::FilePreferencesStore(QString directory)
    : m_directory(QDir::cleanPath(QDir(directory).absolutePath()))
{
    ensureDirectory();
}

void FilePreferencesStore::ensureDirectory() const
{
    // Also when the folder was removed while the program runs: a folder made
    // again by a later write stays private too.
    QDir().mkpath(m_directory);
    ::chmod(QFile::encodeName(m_directory).constData(), 0700);
}

QString FilePreferencesStore::defaultLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/TarvoTun");
}

QString FilePreferencesStore::filePathForKey(const QString &key) const
{
    // Letters, digits, '_', '-' and inner '.' stay; every other byte is
    // percent-encoded, so no key can name "..", a slash or a hidden file.
    QByteArray name;
    const QByteArray utf8 = key.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8.at(i);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
            || c == '-' || (c == '.' && i > 0);
        if (plain) {
            name.append(c);
        } else {
            name.append('%');
            name.append(QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0').toUpper());
        }
    }
    if (name.isEmpty())
        name = "%";
    if (name.size() > maxEncodedKeyLength)
        name = "%sha256-" + QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex();
    return m_directory + u'/' + QString::fromLatin1(name) + QStringLiteral(".pref");
}

std::optional<FilePreferencesStore::FileStamp> FilePreferencesStore::stampOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    FileStamp s;
    s.device = static_cast<quint64>(st.st_dev);
    s.inode = static_cast<quint64>(st.st_ino);
    s.size = static_cast<qint64>(st.st_size);
    s.modifiedNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return s;
}

std::optional<FilePreferencesStore::Entry> FilePreferencesStore::load(const QString &key) const
{
    const QString path = filePathForKey(key);
    const auto stamp = stampOf(path);
    if (!stamp) {
        m_cache.remove(key);
        return std::nullopt;
    }
    const auto cached = m_cache.constFind(key);
    if (cached != m_cache.constEnd() && cached->stamp == *stamp)
        return *cached;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_cache.remove(key);
        return std::nullopt;
    }
    const QByteArray content = file.readAll();
    // The stamp read after the content; if the file was replaced meanwhile
    // the next read revalidates.
    const auto after = stampOf(path);
    Entry entry;
    if (content.startsWith(dataHeader)) {
        entry.kind = Kind::data;
        entry.bytes = content.mid(dataHeader.size());
    } else if (content.startsWith(textHeader)) {
        entry.kind = Kind::text;
        entry.text = textOf(QByteArrayView(content).sliced(textHeader.size()));
    } else {
        m_cache.remove(key);
        return std::nullopt;
    }
    if (after && *after == *stamp) {
        entry.stamp = *stamp;
        m_cache.insert(key, entry);
    } else {
        m_cache.remove(key);
    }
    return entry;
}

void FilePreferencesStore::store(const QString &key, Kind kind, const QByteArray &bytes, const QString &text)
{
    if (const auto existing = load(key); existing && existing->kind == kind) {
        // Shared buffers are equal without comparing megabytes.
        const bool same = kind == Kind::data ? (existing->bytes.isSharedWith(bytes) || existing->bytes == bytes)
                                             : (existing->text.isSharedWith(text) || existing->text == text);
        if (same)
            return;
    }
    const QString path = filePathForKey(key);
    const QByteArray body = kind == Kind::data ? bytes : text.toUtf8();
    m_cache.remove(key);
    if (!QFileInfo(m_directory).isDir())
        ensureDirectory();
    if (!AtomicFileWriter::write(path, kind == Kind::data ? dataHeader : textHeader, body, 0600))
        return;
    if (const auto stamp = stampOf(path)) {
        Entry entry;
        entry.kind = kind;
        if (kind == Kind::data) {
            entry.bytes = bytes;
        } else {
            // UTF-8 cannot hold a lone surrogate: keep what the file says, so
            // a read-back shows the change instead of the value asked for.
            entry.text = QStringView(text).isValidUtf16() ? text : textOf(body);
        }
        entry.stamp = *stamp;
        m_cache.insert(key, entry);
    }
}

std::optional<QByteArray> FilePreferencesStore::data(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const auto entry = load(key);
    if (!entry || entry->kind != Kind::data)
        return std::nullopt;
    return entry->bytes;
}

std::optional<QString> FilePreferencesStore::string(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const auto entry = load(key);
    if (!entry || entry->kind != Kind::text)
        return std::nullopt;
    return entry->text;
}

void FilePreferencesStore::setData(const QString &key, const QByteArray &value)
{
    QMutexLocker lock(&m_mutex);
    store(key, Kind::data, value, QString());
}

void FilePreferencesStore::setString(const QString &key, const QString &value)
{
    QMutexLocker lock(&m_mutex);
    store(key, Kind::text, QByteArray(), value);
}

void FilePreferencesStore::remove(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    m_cache.remove(key);
    const QString path = filePathForKey(key);
    if (QFile::remove(path)) {
        const int fd = ::open(QFile::encodeName(m_directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
}

} // namespace tarvo
