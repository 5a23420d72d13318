#include "platform/linux/FilePreferencesStore.h"

#include "platform/AtomicFileWriter.h"
#include "platform/PrivateDirectory.h"
#include "platform/SmallFileReader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

#include <cerrno>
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
    // What a writer killed mid-save left: up to a whole subscription each.
    AtomicFileWriter::removeStaleTemporaryFiles(m_directory);
}

void FilePreferencesStore::ensureDirectory() const
{
    // Also when the folder was removed while the program runs: a folder made
    // again by a later write stays private too.
    PrivateDirectory::ensure(m_directory, PrivateDirectory::Existing::makePrivate);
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
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return stampOf(st);
}

FilePreferencesStore::FileStamp FilePreferencesStore::stampOf(const struct stat &st)
{
    FileStamp s;
    s.device = static_cast<quint64>(st.st_dev);
    s.inode = static_cast<quint64>(st.st_ino);
    s.size = static_cast<qint64>(st.st_size);
    s.modifiedNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return s;
}

bool FilePreferencesStore::keptInCache(const Entry &entry)
{
    // A large value is parsed or packed by its reader and dropped: keeping
    // its bytes would hold megabytes for the rare read that follows, and the
    // file is read again for that.
    return entry.bytes.size() <= maxCachedDataBytes;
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
    if (cached != m_cache.constEnd() && cached->stamp == *stamp && cached->bytesKept)
        return *cached;
    // Read again, the file keeps its mark while it is the same file.
    const QByteArray mark = cached != m_cache.constEnd() && cached->stamp == *stamp ? cached->mark : QByteArray();

    SmallFileReader::Result file = SmallFileReader::read(path, maxFileBytes);
    if (!file.ok()) {
        m_cache.remove(key);
        return std::nullopt;
    }
    Entry entry;
    if (file.bytes.startsWith(dataHeader)) {
        entry.kind = Kind::data;
    } else if (file.bytes.startsWith(textHeader)) {
        entry.kind = Kind::text;
    } else {
        m_cache.remove(key);
        return std::nullopt;
    }
    // The value is the file's own buffer with its header cut off in place:
    // no second copy of a subscription-sized value.
    entry.bytes = std::move(file.bytes);
    entry.bytes.remove(0, (entry.kind == Kind::data ? dataHeader : textHeader).size());
    // The stamp of the very file that was read: files are only ever
    // replaced whole, so it stands for this content.
    entry.stamp = stampOf(file.status);
    if (entry.stamp == *stamp)
        entry.mark = mark;
    remember(key, entry);
    return entry;
}

bool FilePreferencesStore::store(const QString &key, Kind kind, const QByteArray &bytes)
{
    if (const auto existing = load(key); existing && existing->kind == kind) {
        // Shared buffers are equal without comparing megabytes.
        if (existing->bytes.isSharedWith(bytes) || existing->bytes == bytes)
            return true;
    }
    const QString path = filePathForKey(key);
    const QByteArray &header = kind == Kind::data ? dataHeader : textHeader;
    m_cache.remove(key);
    if (bytes.size() > maxFileBytes - header.size())
        return false; // could not be read back
    if (!QFileInfo(m_directory).isDir())
        ensureDirectory();
    struct stat written {};
    if (!AtomicFileWriter::write(path, header, bytes, 0600, &written))
        return false;
    // Stamped from the written file itself: another instance may
    // already have replaced it, and its file must not pass for ours.
    // A text is kept as its UTF-8, which cannot hold a lone surrogate: a
    // read-back shows what the file says, not the value asked for.
    Entry entry;
    entry.kind = kind;
    entry.bytes = bytes;
    entry.stamp = stampOf(written);
    remember(key, entry);
    return true;
}

void FilePreferencesStore::remember(const QString &key, const Entry &entry) const
{
    if (keptInCache(entry)) {
        m_cache.insert(key, entry);
        return;
    }
    Entry stampOnly;
    stampOnly.kind = entry.kind;
    stampOnly.stamp = entry.stamp;
    stampOnly.bytesKept = false;
    stampOnly.mark = entry.mark;
    m_cache.insert(key, stampOnly);
}

void FilePreferencesStore::markString(const QString &key, const QByteArray &token)
{
    QMutexLocker lock(&m_mutex);
    // The entry stands for the file last read or written here; a file
    // replaced since has another stamp and so loses the mark.
    const auto it = m_cache.find(key);
    if (it != m_cache.end() && it->kind == Kind::text)
        it->mark = token;
}

bool FilePreferencesStore::holdsMarkedString(const QString &key, const QByteArray &token) const
{
    if (token.isEmpty())
        return false;
    QMutexLocker lock(&m_mutex);
    const auto it = m_cache.constFind(key);
    if (it == m_cache.constEnd() || it->kind != Kind::text || !it->mark.isSharedWith(token))
        return false;
    const auto stamp = stampOf(filePathForKey(key));
    return stamp && *stamp == it->stamp;
}

std::optional<QByteArray> FilePreferencesStore::bytes(const QString &key, Kind kind) const
{
    QMutexLocker lock(&m_mutex);
    auto entry = load(key);
    if (!entry || entry->kind != kind)
        return std::nullopt;
    return std::move(entry->bytes);
}

std::optional<QByteArray> FilePreferencesStore::data(const QString &key) const
{
    return bytes(key, Kind::data);
}

std::optional<QString> FilePreferencesStore::string(const QString &key) const
{
    const auto utf8 = bytes(key, Kind::text);
    if (!utf8)
        return std::nullopt;
    return textOf(*utf8);
}

std::optional<QByteArray> FilePreferencesStore::stringUtf8(const QString &key) const
{
    return bytes(key, Kind::text);
}

bool FilePreferencesStore::setStringUtf8(const QString &key, const QByteArray &utf8)
{
    QMutexLocker lock(&m_mutex);
    return store(key, Kind::text, utf8);
}

bool FilePreferencesStore::setData(const QString &key, const QByteArray &value)
{
    QMutexLocker lock(&m_mutex);
    return store(key, Kind::data, value);
}

bool FilePreferencesStore::setString(const QString &key, const QString &value)
{
    QMutexLocker lock(&m_mutex);
    return store(key, Kind::text, value.toUtf8());
}

bool FilePreferencesStore::setPreparedString(const QString &key, const PreparedText &value)
{
    QMutexLocker lock(&m_mutex);
    return store(key, Kind::text, value.utf8);
}

bool FilePreferencesStore::remove(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    m_cache.remove(key);
    const QString path = filePathForKey(key);
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        return errno == ENOENT;
    const int fd = ::open(QFile::encodeName(m_directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return true;
}

} // namespace tarvo
