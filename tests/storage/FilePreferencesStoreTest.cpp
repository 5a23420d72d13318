/*
 * Exercises a preferences store that keeps each key in a file of its own, working in a fresh
 * temporary folder for each test. Many checks open a second store on the same folder, to tell what
 * reached the disk from what the first instance remembers. File identity and permission bits are
 * read straight from the file system, which shows skipped rewrites and private modes that the
 * store's own answers could not. Other tests replace, damage or link files behind the store's
 * back, or race two writers.
 */
#include "platform/linux/FilePreferencesStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <latch>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tarvo;

namespace {

// Tells whether a file was written again: replacing it by rename normally changes the inode, and
// writing in place changes the modification time.
struct FileId {
    ino_t inode = 0;
    qint64 modifiedNs = 0;
    bool operator==(const FileId &) const = default;
};

// A missing file gives the zero id, so two missing files compare equal.
FileId fileId(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // Seconds and nanoseconds are joined in one number: 2 s and 5 ns give 2000000005.
    return {st.st_ino, static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// The mask drops the file type and keeps the special bits as well as the usual nine. Links are
// followed, so a link reports its target's mode. For a missing path the result is 0, which matches
// none of the modes expected here.
mode_t permissions(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

class FilePreferencesStoreTest : public ::testing::Test {
protected:
    QTemporaryDir base;
    // Neither of the two levels below the temporary folder exists at first, so a store opened here
    // has to create them.
    QString folder() const { return base.path() + "/config/TarvoTun"; }
};

} // namespace

TEST_F(FilePreferencesStoreTest, KeepsKindsApartAndAcrossInstances)
{
    // The length is given because the first byte is zero, and a constructor that looks for the
    // terminator would yield an empty array.
    const QByteArray binary("\x00\x01\xff{\"a\":1}\n", 11);
    // Line endings of both kinds and outer spaces would reveal any trimming or newline conversion.
    const QString text = QString::fromUtf8("sub \u00e9\u4e2d\n\r\n trailing ");
    {
        FilePreferencesStore store(folder());
        EXPECT_FALSE(store.data("tarvo.snapshot").has_value());
        store.setData("tarvo.snapshot", binary);
        store.setString("tarvo.subscription.raw", text);
        store.setString("empty", QString());
        store.setData("emptyData", QByteArray());
        EXPECT_FALSE(store.string("tarvo.snapshot").has_value()); // other kind
        EXPECT_FALSE(store.data("tarvo.subscription.raw").has_value());
    }
    // The first store is gone by now, so these values can only come from the files.
    FilePreferencesStore reopened(folder());
    EXPECT_EQ(reopened.data("tarvo.snapshot"), binary);
    EXPECT_EQ(reopened.string("tarvo.subscription.raw"), text);
    // An optional without a value never equals a value, so these two lines also prove that an
    // empty entry is kept apart from a missing one.
    EXPECT_EQ(reopened.string("empty"), QString());
    EXPECT_EQ(reopened.data("emptyData"), QByteArray());

    reopened.remove("tarvo.snapshot");
    // Removing a key that was never set must do no harm.
    reopened.remove("never-set");
    EXPECT_FALSE(reopened.data("tarvo.snapshot").has_value());
    EXPECT_FALSE(FilePreferencesStore(folder()).data("tarvo.snapshot").has_value());

    // A key switching kind reads only as its new kind.
    reopened.setData("tarvo.subscription.raw", "bytes");
    EXPECT_FALSE(reopened.string("tarvo.subscription.raw").has_value());
    EXPECT_EQ(FilePreferencesStore(folder()).data("tarvo.subscription.raw"), QByteArray("bytes"));
}

TEST_F(FilePreferencesStoreTest, PrivateFolderAndFiles)
{
    FilePreferencesStore store(folder());
    store.setString("tarvo.device_id", "X");
    EXPECT_EQ(permissions(folder()), 0700u);
    EXPECT_EQ(permissions(store.filePathForKey("tarvo.device_id")), 0600u);
    // Only the value file is left behind; no temporary files.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // A folder removed while the store lives is made private again.
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    // The store made the folder when it was opened, so this write has to create it again, with the
    // same private mode.
    store.setString("tarvo.device_id", "Y");
    EXPECT_EQ(permissions(folder()), 0700u);
    EXPECT_EQ(FilePreferencesStore(folder()).string("tarvo.device_id"), QStringLiteral("Y"));
}

TEST_F(FilePreferencesStoreTest, TextUtf8CannotHoldReadsBackAsStored)
{
    // Inserting at index 1 gives "a", U+D800, "b". Half of a surrogate pair has no UTF-8 encoding,
    // so this text cannot survive storage unchanged.
    QString loneSurrogate = QStringLiteral("ab");
    loneSurrogate.insert(1, QChar(0xD800));
    // Set plainly or with its UTF-8 made ahead, the same way.
    for (const bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared" : "plain");
        FilePreferencesStore store(folder());
        ASSERT_TRUE(prepared ? store.setPreparedString("k", PreferencesStore::PreparedText::of(loneSurrogate))
                             : store.setString("k", loneSurrogate));
        const auto now = store.string("k");
        ASSERT_TRUE(now.has_value());
        // What this instance reads is what a later launch reads, not the value
        // that could not be kept.
        EXPECT_EQ(now, FilePreferencesStore(folder()).string("k"));
        EXPECT_NE(*now, loneSurrogate);

        // The flag makes the text end in 0 on the first pass and 1 on the second, so the prepared
        // write stores a new value and does not just meet an equal one on disk.
        const QString text = QStringLiteral("vmess://ü-%1").arg(prepared);
        ASSERT_TRUE(prepared ? store.setPreparedString("t", PreferencesStore::PreparedText::of(text))
                             : store.setString("t", text));
        EXPECT_EQ(store.string("t"), text);
        EXPECT_EQ(FilePreferencesStore(folder()).string("t"), text);
    }
}

TEST_F(FilePreferencesStoreTest, TextKeepsALeadingByteOrderMarkAcrossInstances)
{
    // Decoders often take a leading U+FEFF for an encoding signature and drop it, which would lose
    // the first character of the text.
    const QString text = QString(QChar(0xFEFF)) + "vmess://node-1";
    FilePreferencesStore(folder()).setString("k", text);
    EXPECT_EQ(FilePreferencesStore(folder()).string("k"), text);
}

TEST_F(FilePreferencesStoreTest, UnchangedValuesAreNotRewrittenAndKeysAreIndependent)
{
    FilePreferencesStore store(folder());
    const QString big(1 << 20, QChar(u'x'));
    store.setString("tarvo.subscription.raw", big);
    store.setData("tarvo.snapshot", "v1");
    const QString rawPath = store.filePathForKey("tarvo.subscription.raw");
    const QString snapPath = store.filePathForKey("tarvo.snapshot");
    // Both ids are taken after the first writes, so any later difference comes from the second
    // round.
    const FileId rawBefore = fileId(rawPath);
    const FileId snapBefore = fileId(snapPath);

    store.setString("tarvo.subscription.raw", QString(big)); // equal value, separate copy
    store.setData("tarvo.snapshot", "v2");
    EXPECT_EQ(fileId(rawPath), rawBefore);
    EXPECT_NE(fileId(snapPath), snapBefore);

    // Also across instances: a fresh store compares with what is on disk.
    FilePreferencesStore other(folder());
    // This instance has neither read nor written the key yet, so only a comparison with the file
    // can spare the rewrite.
    other.setString("tarvo.subscription.raw", big);
    EXPECT_EQ(fileId(rawPath), rawBefore);
    other.setString("tarvo.subscription.raw", big + "y");
    EXPECT_NE(fileId(rawPath), rawBefore);
    // The first instance sees the other's write despite its cache.
    EXPECT_EQ(store.string("tarvo.subscription.raw"), big + "y");
}

TEST_F(FilePreferencesStoreTest, AMarkStandsForTheFileItWasGivenForOnly)
{
    FilePreferencesStore store(folder());
    const QByteArray big(1 << 20, 'x');
    const QByteArray token("the holder's own form");
    ASSERT_TRUE(store.setStringUtf8("tarvo.subscription.raw", big));
    // The mark is set after the write, since it belongs to the file then in place.
    store.markString("tarvo.subscription.raw", token);
    EXPECT_TRUE(store.holdsMarkedString("tarvo.subscription.raw", token));
    // The bytes are equal but sit in another buffer, so a mark is matched by the identity of the
    // token and not by its contents. Callers must keep the same array, or a shared copy of it, to
    // be recognised.
    EXPECT_FALSE(store.holdsMarkedString("tarvo.subscription.raw", QByteArray("the holder's own form")));
    // Read again (a large value is not kept in memory), the same file keeps it.
    EXPECT_EQ(store.stringUtf8("tarvo.subscription.raw"), big);
    EXPECT_TRUE(store.holdsMarkedString("tarvo.subscription.raw", token));

    // Another instance replaces the file: the mark is gone.
    FilePreferencesStore other(folder());
    // The other store changes only the file, so the first one has to notice the replacement by
    // itself when asked about the mark.
    ASSERT_TRUE(other.setStringUtf8("tarvo.subscription.raw", big + "y"));
    EXPECT_FALSE(store.holdsMarkedString("tarvo.subscription.raw", token));
    // So is one of a key this store writes anew or removes.
    ASSERT_TRUE(store.setStringUtf8("tarvo.subscription.raw", big));
    store.markString("tarvo.subscription.raw", token);
    ASSERT_TRUE(store.setStringUtf8("tarvo.subscription.raw", big + "z"));
    EXPECT_FALSE(store.holdsMarkedString("tarvo.subscription.raw", token));
    // Marked anew so that the removal has a mark to clear.
    store.markString("tarvo.subscription.raw", token);
    ASSERT_TRUE(store.remove("tarvo.subscription.raw"));
    EXPECT_FALSE(store.holdsMarkedString("tarvo.subscription.raw", token));
}

TEST_F(FilePreferencesStoreTest, KeysNeverLeaveTheFolderAndStayDistinct)
{
    FilePreferencesStore store(folder());
    // Covers path separators, dot names, the empty key and a name of 300 characters, longer than
    // the 255 bytes common file systems allow. "a/b" and "a%2Fb" stand together because escaping
    // the slash but not the percent sign would give both the same file.
    const QString keys[] = {"../escape", "a/b", "/abs", ".hidden", "..", ".", "", "a%2Fb", "a b", QString::fromUtf8("\u00e9"),
                            QString(300, QChar(u'k'))};
    // Every key is written before any is read. If two keys shared a file, the later number would
    // replace the earlier one and the second loop would find it.
    int i = 0;
    for (const QString &key : keys)
        store.setString(key, QString::number(i++));
    i = 0;
    for (const QString &key : keys) {
        EXPECT_EQ(store.string(key), QString::number(i++)) << key.toStdString();
        const QFileInfo info(store.filePathForKey(key));
        EXPECT_EQ(info.absolutePath(), folder()) << key.toStdString();
        EXPECT_FALSE(info.fileName().startsWith('.')) << key.toStdString();
        EXPECT_LT(info.fileName().size(), 256);
    }
    // This is where "../escape" would land if the key were joined to the folder as it is.
    EXPECT_FALSE(QFileInfo::exists(base.path() + "/config/escape.pref"));
}

TEST_F(FilePreferencesStoreTest, DamagedFileReadsAsNoValue)
{
    FilePreferencesStore store(folder());
    store.setString("k", "v");
    // The file is changed directly, so the store has to notice that the "v" it has just written is
    // no longer there.
    QFile f(store.filePathForKey("k"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("garbage without header");
    f.close();
    EXPECT_FALSE(store.string("k").has_value());
    EXPECT_FALSE(store.data("k").has_value());
    // Saving the same value again must not be skipped as unchanged, because the file no longer
    // holds it.
    store.setString("k", "v");
    EXPECT_EQ(FilePreferencesStore(folder()).string("k"), QStringLiteral("v"));
}

TEST_F(FilePreferencesStoreTest, ALoneSaveAfterConcurrentWritersOfOneKeyLands)
{
    FilePreferencesStore mine(folder());
    FilePreferencesStore theirs(folder());
    // Which writer comes last is up to the scheduler, so many rounds are run to meet both orders.
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const QString value = QStringLiteral("mine-%1").arg(round);
        // Both threads wait for each other here, so that the two saves overlap as closely as
        // possible.
        std::latch start(2);
        std::thread other([&] {
            start.arrive_and_wait();
            theirs.setString("k", QStringLiteral("theirs-%1").arg(round));
        });
        start.arrive_and_wait();
        ASSERT_TRUE(mine.setString("k", value));
        // After the join no other writer is left. If theirs landed last, the store must not skip
        // the next save merely because it remembers writing this value itself.
        other.join();
        // Whichever rename came last, saving this value again must leave it
        // on disk.
        ASSERT_TRUE(mine.setString("k", value));
        ASSERT_EQ(FilePreferencesStore(folder()).string("k").value_or(QString()).toStdString(), value.toStdString());
    }
}

TEST_F(FilePreferencesStoreTest, OpeningTheFolderRemovesOnlyStaleTemporaryFilesOfOurOwn)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QString dir = folder() + "/";
    // The file is closed when the lambda returns, so the entries made with it are held open by
    // nobody. A failed assertion in here leaves only the lambda, not the test.
    const auto touch = [](const QString &path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("secret");
    };
    touch(dir + ".tarvo.subscription.raw.pref.tmp-Ab12Cd"); // a killed writer's
    touch(dir + ".tarvo.snapshot.pref.tmp-zz99ZZ");         // likewise
    touch(dir + "tarvo.snapshot.pref.tmp-Ab12Cd");          // not hidden: not our naming
    touch(dir + ".notes.tmp-Ab12C");                        // suffix of another length
    touch(dir + ".live.pref.tmp-Qw12Er");                   // a writer still at work
    // A folder and, below, a link carry names that fit the pattern, so the name alone must not be
    // enough for removal.
    ASSERT_TRUE(QDir().mkpath(dir + ".folder.pref.tmp-Ab12Cd"));
    touch(base.path() + "/outside");
    ASSERT_TRUE(QFile::link(base.path() + "/outside", dir + ".link.pref.tmp-Ab12Cd"));
    const int live = ::open(QFile::encodeName(dir + ".live.pref.tmp-Qw12Er").constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(live, 0);
    // The lock is what marks the file as in use. It belongs to this open descriptor, so it also
    // holds against another one opened by the same process, and it has to be taken before the
    // store opens the folder.
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    FilePreferencesStore store(folder());
    QStringList left = QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    // Seven entries were made and five stay; the two unlocked regular files with fitting names are
    // gone. Sorting puts the dot names first.
    EXPECT_EQ(left.join(u' ').toStdString(), ".folder.pref.tmp-Ab12Cd .link.pref.tmp-Ab12Cd .live.pref.tmp-Qw12Er "
                                             ".notes.tmp-Ab12C tarvo.snapshot.pref.tmp-Ab12Cd");
    // Removing through the link would have deleted this file.
    EXPECT_TRUE(QFileInfo::exists(base.path() + "/outside"));
    ::close(live);
}

TEST_F(FilePreferencesStoreTest, FoldersArePrivateFromTheStartAndLinksAreNotFollowed)
{
    // With no mask in force, the modes checked below must come from the store itself and not from
    // the environment. The mask belongs to the whole process, so it is put back right after the
    // folders are made.
    const mode_t saved = ::umask(0);
    FilePreferencesStore created(base.path() + "/fresh/parent/TarvoTun");
    ::umask(saved);
    EXPECT_EQ(permissions(base.path() + "/fresh/parent/TarvoTun"), 0700u);
    EXPECT_EQ(permissions(base.path() + "/fresh/parent"), 0700u);

    // A folder that is a link keeps its target's mode, and a value file that
    // is a link reads as no value.
    const QString shared = base.path() + "/shared";
    ASSERT_TRUE(QDir().mkpath(shared));
    // Set explicitly so that the starting mode does not depend on the mask, and differs from the
    // 0700 the store gives its own folders.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0755), 0);
    ASSERT_TRUE(QDir().mkpath(base.path() + "/config"));
    ASSERT_TRUE(QFile::link(shared, folder()));
    FilePreferencesStore linked(folder());
    EXPECT_EQ(permissions(shared), 0755u);

    FilePreferencesStore store(base.path() + "/plain");
    QFile target(base.path() + "/elsewhere");
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    // The target gets a header line and a text, unlike the garbage in the damaged file above, so
    // that the link and not the content is what the read turns down.
    target.write("TarvoPreference 1 text\nplanted");
    target.close();
    ASSERT_TRUE(QFile::link(target.fileName(), store.filePathForKey("k")));
    EXPECT_FALSE(store.string("k").has_value());
}
