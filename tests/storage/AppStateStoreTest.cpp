/*
 * Checks how an app snapshot is split over two preference keys, one for its JSON and one for the
 * subscription's raw text, and how a load joins them again. A save with a new text writes the
 * snapshot with the text inside and later without it, so a process that dies in between still
 * leaves one whole state to load. The tests move from stores in memory to real files, and then to
 * child processes that are killed or limited in file size. Most of them save, open the same
 * storage through a new object, and compare whole snapshots.
 */
#include "TarvoMacCore/CanonicalText.h"
#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/JsonTextWriter.h"
#include "app/Persistence/AppStatePreload.h"
#include "app/Persistence/AppStateStore.h"
#include "platform/linux/FilePreferencesStore.h"
#include "support/InMemoryPreferencesStore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tarvo;
using test::InMemoryPreferencesStore;

namespace {

// The tests read and write both keys directly, so they have to match the ones AppStateStore uses.
// The snapshot is stored as data, the raw text as a string.
const QString snapshotKey = "tarvo.snapshot";
const QString rawKey = "tarvo.subscription.raw";

// Node and log entry get random ids, so two calls with the same text give unequal snapshots. Tests
// therefore keep the one they saved to compare with, and the crash test relies on the difference
// to tell the old save from the new.
AppSnapshot snapshotWithRaw(const QString &raw)
{
    SubscriptionRecord r;
    r.sourceURL = QUrl("https://example.com/sub/token");
    r.rawContent = CompactText(raw.toUtf8());
    r.nodes = {NodeItem{QUuid::createUuid(), "hk-1", NodeSource::subscription, 12, ReferenceDate(3.5)}};
    r.selectedNodeID = r.nodes[0].id;
    // Halves have an exact binary form, so these dates compare equal after a trip through JSON
    // text.
    r.importedAt = ReferenceDate(800000000.5);
    AppSnapshot s;
    s.subscription = r;
    s.mode = TunnelMode::global;
    s.diagnostics = {DiagnosticLogEntry(QUuid::createUuid(), ReferenceDate(1), "app", "hello")};
    return s;
}

// Parses the stored bytes directly instead of calling load(), which would already have filled the
// raw text back in.
QJsonObject storedSnapshot(const PreferencesStore &prefs)
{
    return JsonCoding::parseDocument(prefs.data(snapshotKey).value_or(QByteArray())).toObject();
}

} // namespace

TEST(AppStateStore, FirstLaunchIgnoresAStrayRawText)
{
    InMemoryPreferencesStore prefs;
    // A raw text belongs to a stored subscription; without a snapshot it must not bring one into
    // being.
    prefs.setString(rawKey, "{\"outbounds\":[]}");
    EXPECT_EQ(AppStateStore(prefs).load(), AppSnapshot::empty());
}

TEST(AppStateStore, KeepsTheRawTextApartTrimmed)
{
    InMemoryPreferencesStore prefs;
    AppStateStore store(prefs);
    AppSnapshot s = snapshotWithRaw("{\"outbounds\":[]}\n");
    ASSERT_TRUE(store.save(s));
    EXPECT_EQ(prefs.string(rawKey), QStringLiteral("{\"outbounds\":[]}"));
    // The text has moved to its own key. The snapshot keeps an empty member in its place, which
    // load() takes as the sign to fill it from there.
    EXPECT_EQ(storedSnapshot(prefs)["subscription"].toObject()["rawContent"].toString(), QString());

    AppSnapshot expected = s;
    // Saving trims the text, so what comes back differs from s by the final line feed: 16 bytes
    // instead of 17.
    expected.subscription->rawContent = CompactText("{\"outbounds\":[]}");
    EXPECT_EQ(store.load(), expected);

    // A snapshot without subscription removes the raw key and the member.
    ASSERT_TRUE(store.save(AppSnapshot::empty()));
    EXPECT_FALSE(prefs.contains(rawKey));
    EXPECT_FALSE(storedSnapshot(prefs).contains("subscription"));
    EXPECT_EQ(store.load(), AppSnapshot::empty());
}

TEST(AppStateStore, BlankRawTextLeavesTheRawKeyAndIsFilledOnLoad)
{
    InMemoryPreferencesStore prefs;
    AppStateStore store(prefs);
    ASSERT_TRUE(store.save(snapshotWithRaw("stored raw")));
    // A blank text is stored inside the snapshot as it is and does not touch the raw key. On load
    // it counts as missing, so the text from the earlier save is filled in.
    AppSnapshot blank = snapshotWithRaw(" \n\t");
    ASSERT_TRUE(store.save(blank));
    EXPECT_EQ(prefs.string(rawKey), QStringLiteral("stored raw"));
    EXPECT_EQ(storedSnapshot(prefs)["subscription"].toObject()["rawContent"].toString(), QStringLiteral(" \n\t"));
    EXPECT_EQ(store.load().subscription->rawContent.utf8(), QByteArray("stored raw"));

    // Blank both ways: the blank text stays.
    prefs.setString(rawKey, "\n");
    EXPECT_EQ(store.load().subscription->rawContent.utf8(), QByteArray(" \n\t"));
    prefs.remove(rawKey);
    EXPECT_EQ(store.load().subscription->rawContent.utf8(), QByteArray(" \n\t"));
}

TEST(AppStateStore, TextInsideTheSnapshotWinsOverTheRawKey)
{
    InMemoryPreferencesStore prefs;
    AppSnapshot s = snapshotWithRaw("own text");
    // Written past the store, since a finished save moves the text out. This is the layout left by
    // a save that stopped after writing the snapshot with its text inside.
    prefs.setData(snapshotKey, JsonCoding::compactBytes(s.toJson()));
    prefs.setString(rawKey, "other text");
    // The text inside has to win: after an interrupted save the raw key can still hold the
    // previous subscription's text.
    EXPECT_EQ(AppStateStore(prefs).load().subscription->rawContent.utf8(), QByteArray("own text"));
}

TEST(AppStateStore, UnreadableSnapshotLoadsEmptyAndStaysStored)
{
    // These go from bytes that are not JSON, through JSON of the wrong shape, to objects with one
    // value that is not accepted. A single bad value discards the whole snapshot; no default takes
    // its place.
    const QByteArray bad[] = {"not json", "[]", "{\"mode\":\"fast\"}", "{\"healthStatus\":\"Healthy\"}"};
    for (const QByteArray &bytes : bad) {
        InMemoryPreferencesStore prefs;
        prefs.setData(snapshotKey, bytes);
        EXPECT_EQ(AppStateStore(prefs).load(), AppSnapshot::empty()) << bytes.constData();
        // Loading must not remove or overwrite what it cannot read.
        EXPECT_EQ(prefs.data(snapshotKey), bytes);
    }
    InMemoryPreferencesStore textKind;
    // The characters are valid JSON, but they are stored as text under a key that is read as data.
    textKind.setString(snapshotKey, "{}");
    EXPECT_EQ(AppStateStore(textKind).load(), AppSnapshot::empty());
}

TEST(AppStateStore, RefusedRawTextFailsTheSaveAndKeepsThePreviousSnapshot)
{
    InMemoryPreferencesStore prefs(InMemoryPreferencesStore::Behaviour::dropsTextValues);
    AppStateStore store(prefs);
    ASSERT_TRUE(store.save(AppSnapshot::empty())); // no raw text: nothing to verify
    const auto before = prefs.data(snapshotKey);
    EXPECT_FALSE(store.save(snapshotWithRaw("raw")));
    // Whatever the refused save wrote on its way, the snapshot key has to end with its earlier
    // bytes.
    EXPECT_EQ(prefs.data(snapshotKey), before);
}

TEST(AppStateStore, UnwritableDateFailsBeforeAnythingIsWritten)
{
    InMemoryPreferencesStore prefs;
    AppStateStore store(prefs);
    AppSnapshot s = snapshotWithRaw("raw");
    // JSON has no form for infinity, so this snapshot cannot be encoded.
    s.subscription->importedAt = ReferenceDate(std::numeric_limits<double>::infinity());
    EXPECT_FALSE(store.save(s));
    // No write at all shows that encoding comes first. Otherwise the new raw text could end up
    // beside the old snapshot.
    EXPECT_EQ(prefs.writeCount(), 0);
}

TEST(AppStateStore, RoundTripsAcrossLaunchesOnDisk)
{
    QTemporaryDir dir;
    const AppSnapshot s = snapshotWithRaw(QString::fromUtf8("{\"outbounds\":[{\"tag\":\"\u9999\u6e2f\"}]}"));
    {
        // This store is gone before the next one opens the folder, so the load below can be served
        // by nothing but the files.
        FilePreferencesStore prefs(dir.path());
        ASSERT_TRUE(AppStateStore(prefs).save(s));
    }
    FilePreferencesStore prefs(dir.path());
    EXPECT_EQ(AppStateStore(prefs).load(), s);
}

TEST(AppStateStore, ALeadingByteOrderMarkSurvivesARelaunch)
{
    QTemporaryDir dir;
    // Decoders often take a leading byte order mark as a signature and drop it. The raw text, a
    // node name and a log message each start with one here, as each is a separate string that
    // could lose it.
    const QString bom(QChar(0xFEFF));
    AppSnapshot s = snapshotWithRaw(bom + "vmess://node-1");
    s.subscription->nodes.append(NodeItem{QUuid::createUuid(), bom + "Node", NodeSource::subscription, std::nullopt, std::nullopt});
    s.diagnostics.append(DiagnosticLogEntry(QUuid::createUuid(), ReferenceDate(2), "tunnel", bom + "line"));
    {
        FilePreferencesStore prefs(dir.path());
        ASSERT_TRUE(AppStateStore(prefs).save(s));
    }
    FilePreferencesStore prefs(dir.path());
    EXPECT_EQ(prefs.string(rawKey), bom + "vmess://node-1");
    const AppSnapshot back = AppStateStore(prefs).load();
    ASSERT_TRUE(back.subscription);
    EXPECT_EQ(back.subscription->rawContent.utf8(), (bom + "vmess://node-1").toUtf8());
    EXPECT_EQ(back.subscription->nodes.at(1).name, bom + "Node");
    EXPECT_EQ(back.diagnostics.at(1).message, bom + "line");
    EXPECT_EQ(back, s);
}

TEST(AppStateStore, SnapshotThatIsNotStrictJsonLoadsEmpty)
{
    InMemoryPreferencesStore prefs;
    ASSERT_TRUE(AppStateStore(prefs).save(snapshotWithRaw("raw")));
    const QByteArray good = *prefs.data(snapshotKey);
    // Shows that the undamaged bytes load as something, so the empty results below come from the
    // damage.
    ASSERT_NE(AppStateStore(prefs).load(), AppSnapshot::empty());
    QByteArray clamped = good;
    // One below the smallest 64-bit integer. A lenient parser would clamp it or turn it into a
    // floating-point number; here it has to make the snapshot unreadable.
    clamped.replace("\"latencyMilliseconds\":12", "\"latencyMilliseconds\":-9223372036854775809");
    // replace() does nothing when its pattern is not found, and the case would then test intact
    // bytes.
    ASSERT_NE(clamped, good);
    // A character after the end of the document, the number out of range, and a bare control
    // character inside a string, which JSON allows only in escaped form.
    const QByteArray damaged[] = {good + "x", clamped, QByteArray(good).replace("\"hello\"", "\"hel\x01lo\"")};
    for (const QByteArray &bytes : damaged) {
        prefs.setData(snapshotKey, bytes);
        EXPECT_EQ(AppStateStore(prefs).load(), AppSnapshot::empty()) << bytes.constData();
    }
}

TEST(AppStateStore, FailedDiskWriteIsCaughtByTheReadBack)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/prefs";
    FilePreferencesStore prefs(folder);
    AppStateStore store(prefs);
    ASSERT_TRUE(store.save(snapshotWithRaw("first")));

    // The folder turns into a file: nothing can be written any more.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // A plain file at the folder's path makes paths beneath it fail for any user, while taking
    // away write permission would not stop root.
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(store.save(snapshotWithRaw("second")));
    // The files went with the folder, so both keys read as absent. A store answering from memory
    // would still give one of the two texts.
    EXPECT_FALSE(prefs.string(rawKey).has_value());
    EXPECT_FALSE(prefs.data(snapshotKey).has_value());
}

namespace {

// The default value, not killed and without output, also stands for an input file that could not
// be written. It matches neither "saved true" nor "saved false", so the callers' checks fail on
// it.
struct ChildSave {
    bool killed = false;
    std::string output;
};

// Saves `snapshot` into the preferences folder from a child process
// (tests/support/programs/interrupted_save) with the given options.
ChildSave saveInChild(const QString &folder, const AppSnapshot &snapshot, const QStringList &options)
{
    QTemporaryDir scratch;
    const QString input = scratch.filePath("snapshot.json");
    QFile f(input);
    if (!f.open(QIODevice::WriteOnly) || f.write(snapshot.toJsonBytes()) < 0)
        return {};
    // Closing flushes the bytes, which the child is about to read by path.
    f.close();
    QProcess child;
    child.start(QStringLiteral(TARVO_TEST_PROGRAM_DIR "/interrupted_save"), QStringList{folder, input} + options);
    EXPECT_TRUE(child.waitForFinished(120000));
    ChildSave result;
    // Qt reports a process ended by a signal as CrashExit, which is how an intended kill is told
    // from a normal end. The exit code means something only in the latter case.
    result.killed = child.exitStatus() == QProcess::CrashExit;
    result.output = child.readAllStandardOutput().trimmed().toStdString();
    if (!result.killed) {
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().constData();
    }
    return result;
}

// Opens a new store for each call, so the result reflects the files as they are now.
AppSnapshot loadFrom(const QString &folder)
{
    FilePreferencesStore prefs(folder);
    return AppStateStore(prefs).load();
}

// A count of 100 adds at least 7600 bytes to the JSON, from 40 characters of message and 36 of id
// per entry. That is well over the 4096-byte limit used below.
AppSnapshot withDiagnostics(AppSnapshot s, int count)
{
    for (int i = 0; i < count; ++i)
        s.diagnostics.append(DiagnosticLogEntry(QUuid::createUuid(), ReferenceDate(i), "app", QString(40, u'd')));
    return s;
}

} // namespace

TEST(AppStateStore, ACrashBetweenTheWritesOfASaveLoadsTheOldOrTheNewPair)
{
    struct Case {
        const char *what;
        AppSnapshot before;
        AppSnapshot after;
    };
    const Case cases[] = {
        {"a new subscription replaces one", snapshotWithRaw("old raw"), snapshotWithRaw("new raw\n")},
        {"the subscription is removed", snapshotWithRaw("old raw"), AppSnapshot::empty()},
        {"a first subscription", AppSnapshot::empty(), snapshotWithRaw("new raw")},
        {"same raw text, other nodes", snapshotWithRaw("same raw"), snapshotWithRaw("same raw")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The child's save trims the text, so the state expected after it is trimmed as well: "new
        // raw\n" loads as "new raw".
        AppSnapshot expectedAfter = c.after;
        if (expectedAfter.subscription)
            expectedAfter.subscription->rawContent = CompactText(expectedAfter.subscription->rawContent.utf8().trimmed());
        // Kill the saving process after each of its writes in turn, until
        // one save runs to its end.
        for (int killAfter = 1;; ++killAfter) {
            SCOPED_TRACE(killAfter);
            // Bounds the loop, which otherwise ends only when a child outlives its save.
            ASSERT_LT(killAfter, 10);
            // A new folder for each round, so that every kill point starts from the same stored
            // state.
            QTemporaryDir dir;
            {
                FilePreferencesStore prefs(dir.path());
                ASSERT_TRUE(AppStateStore(prefs).save(c.before));
            }
            // Taken from a load and not from c.before, so that it already holds whatever saving
            // changes.
            const AppSnapshot expectedBefore = loadFrom(dir.path());
            const ChildSave child = saveInChild(dir.path(), c.after, {"--kill-after-writes", QString::number(killAfter)});
            const AppSnapshot loaded = loadFrom(dir.path());
            // The first child that is not killed has made all its writes, so there is no later
            // kill point to try.
            if (!child.killed) {
                EXPECT_EQ(child.output, "saved true");
                EXPECT_EQ(loaded, expectedAfter);
                break;
            }
            // Either state will do, since the save had not finished. What must not appear is a
            // mixture, such as the new nodes with "old raw".
            EXPECT_TRUE(loaded == expectedBefore || loaded == expectedAfter) << "a mix of the two saves was loaded";
        }
    }
}

TEST(AppStateStore, WritesThatFailOnAFullDiskFailTheSave)
{
    // Every file write beyond 4 KiB fails with EFBIG in the child.
    struct Case {
        const char *what;
        AppSnapshot after;
    };
    const Case cases[] = {
        {"small raw text, large snapshot", withDiagnostics(snapshotWithRaw("new raw"), 100)},
        {"large raw text", snapshotWithRaw(QString(8192, u'r'))},
        {"unchanged raw text, large snapshot", withDiagnostics(snapshotWithRaw("old raw"), 100)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        {
            FilePreferencesStore prefs(dir.path());
            ASSERT_TRUE(AppStateStore(prefs).save(snapshotWithRaw("old raw")));
        }
        const AppSnapshot before = loadFrom(dir.path());
        const ChildSave child = saveInChild(dir.path(), c.after, {"--file-size-limit", "4096"});
        // Passing the file size limit raises SIGXFSZ, which ends a process by default. A child
        // that is still alive shows that the failure came back as a write error and that the save
        // dealt with it.
        EXPECT_FALSE(child.killed);
        EXPECT_EQ(child.output, "saved false");
        EXPECT_EQ(loadFrom(dir.path()), before);
        // Nothing of the failed writes is left behind.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }
}

TEST(AppStateStore, ARawTextTheStoreChangesFailsTheSaveAndTheOldPairStillLoads)
{
    // A store that keeps another text than the one written, once (as one
    // that re-encodes it would): the read-back sees it, the old text goes back.
    struct Altering : PreferencesStore {
        explicit Altering(const QString &path) : inner(path) {}
        FilePreferencesStore inner;
        bool altering = false;
        std::optional<QByteArray> data(const QString &key) const override { return inner.data(key); }
        std::optional<QString> string(const QString &key) const override { return inner.string(key); }
        bool setData(const QString &key, const QByteArray &value) override { return inner.setData(key, value); }
        bool setString(const QString &key, const QString &value) override
        {
            // exchange() reads the flag and clears it in one step, so one write is altered: "new
            // raw" is kept with U+FFFD at its end. The later write that puts "old raw" back passes
            // unchanged; with the flag still set it would be spoiled as well.
            return inner.setString(key, std::exchange(altering, false) ? value + QChar(0xFFFD) : value);
        }
        bool remove(const QString &key) override { return inner.remove(key); }
    };
    QTemporaryDir dir;
    Altering prefs(dir.path());
    AppStateStore store(prefs);
    ASSERT_TRUE(store.save(snapshotWithRaw("old raw")));
    const AppSnapshot before = store.load();
    prefs.altering = true;
    EXPECT_FALSE(store.save(snapshotWithRaw("new raw")));
    // Read through a plain store on the same folder, without the altering one in between.
    EXPECT_EQ(loadFrom(dir.path()), before);
}

// A raw text made into JSON ahead of the save writes exactly what the save
// would have written itself; one made from another text is not used.
TEST(AppStateStore, ARawTextEncodedAheadWritesTheSameBytes)
{
    // Keeps every snapshot written, in order, over a store in memory.
    struct Recording : PreferencesStore {
        InMemoryPreferencesStore inner;
        QList<QByteArray> snapshots;
        std::optional<QByteArray> data(const QString &key) const override { return inner.data(key); }
        std::optional<QString> string(const QString &key) const override { return inner.string(key); }
        bool setData(const QString &key, const QByteArray &value) override
        {
            // Raw text writes are left out, so the list shows the sequence of snapshots alone.
            if (key == snapshotKey)
                snapshots.append(value);
            return inner.setData(key, value);
        }
        bool setString(const QString &key, const QString &value) override { return inner.setString(key, value); }
        bool remove(const QString &key) override { return inner.remove(key); }
    };
    // The outer white space and the escaped quotes make both trimming and JSON escaping matter to
    // the bytes compared.
    const AppSnapshot s = snapshotWithRaw(" {\"outbounds\":[{\"tag\":\"a \\\"q\\\"\\n\"}]}\n");
    // Encoded once for the three saves, so the nodes cannot be the cause of a difference.
    const QByteArray nodes = SubscriptionRecord::encodeNodes(s.subscription->nodes);

    Recording plain;
    ASSERT_TRUE(AppStateStore(plain).save(s, nodes));
    ASSERT_EQ(plain.snapshots.size(), 2); // carrying the text, then without it

    Recording ahead;
    const auto encoded = AppStateStore::EncodedRawText::of(s.subscription->rawContent.utf8(), s.subscription->rawContent);
    ASSERT_TRUE(AppStateStore(ahead).save(s, nodes, &encoded));
    EXPECT_EQ(ahead.snapshots, plain.snapshots);

    Recording other;
    // An encoding of some other text. If the save used it, its first snapshot would carry the
    // empty outbounds list, and a crash right then would load the wrong subscription.
    const auto stale = AppStateStore::EncodedRawText::of(QByteArrayLiteral("{\"outbounds\":[]}"), CompactText(QByteArrayLiteral("{\"outbounds\":[]}")));
    ASSERT_TRUE(AppStateStore(other).save(s, nodes, &stale));
    EXPECT_EQ(other.snapshots, plain.snapshots);
    EXPECT_EQ(AppStateStore(other).load(), AppStateStore(plain).load());
}
// Files as the store has always written them: the snapshot without its
// text, and the text on its own (a byte order mark, CJK, an emoji, U+2028,
// escapes, tabs and line feeds inside). Loading and saving them gives the
// same bytes, into a fresh folder and over themselves (which writes nothing);
// a snapshot still carrying its text (a save cut short) loads the same text.
TEST(AppStateStore, StoredFilesReadAndWriteBackTheSameBytes)
{
    const QByteArray raw = "\xEF\xBB\xBF{\"outbounds\":[{\"tag\":\"\xE9\xA6\x99\xE6\xB8\xAF \\\"q\\\" \\\\ \\u0001\",\n"
                           "\t\"type\":\"vless\"}],\"x\":\"\xF0\x9F\x98\x80 \xE2\x80\xA8 \xC3\xA9\"}";
    const QByteArray head = R"({"subscription":{"sourceURL":"https://sub.example.com/api/sub/t%7E1","rawContent":)";
    // Escapes have no effect in a raw literal, so the bytes of the node's name come from an
    // ordinary literal set between the raw ones.
    const QByteArray tail =
        R"(,"nodes":[{"id":"6F1C2D3E-4A5B-4C6D-8E7F-901234567890","name":")" "\xE9\xA6\x99\xE6\xB8\xAF" R"( \"1\"","source":"subscription","latencyMilliseconds":12,"lastTestedAt":3.5}],)"
        R"("selectedNodeID":"6F1C2D3E-4A5B-4C6D-8E7F-901234567890","importedAt":800000000.5,"accountExpire":"2032-04-05"},)"
        R"("mode":"global","connectionState":{"idle":{}},"healthStatus":"unknown",)"
        R"("diagnostics":[{"id":"0A1B2C3D-4E5F-4061-8273-A4B5C6D7E8F9","timestamp":1,"category":"app","message":"hello"}]})";
    const QByteArray snapshot = head + "\"\"" + tail;
    JsonTextWriter w;
    w.string(textOfUtf8(raw));
    // The same JSON as the snapshot above, but with the text written out where that one has an
    // empty string.
    const QByteArray carrying = head + w.take() + tail;
    // Each stored file starts with a line naming the kind of its value. The test adds it by hand
    // because it writes the files without the store.
    const QByteArray dataHeader = "TarvoPreference 1 data\n";
    const QByteArray textHeader = "TarvoPreference 1 text\n";

    auto write = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    auto read = [](const QString &path) {
        QFile f(path);
        // A marker of its own, so a missing file cannot be mistaken for an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    };

    for (const bool cutShort : {false, true}) {
        SCOPED_TRACE(cutShort ? "snapshot carrying its text" : "snapshot and raw text apart");
        QTemporaryDir stored;
        FilePreferencesStore prefs(stored.path());
        // When cut short, the raw text's file does not exist at all, so the text can only come
        // from the snapshot.
        write(prefs.filePathForKey(snapshotKey), dataHeader + (cutShort ? carrying : snapshot));
        if (!cutShort)
            write(prefs.filePathForKey(rawKey), textHeader + raw);
        const AppSnapshot loaded = AppStateStore(prefs).load();
        ASSERT_TRUE(loaded.subscription);
        EXPECT_EQ(loaded.subscription->rawContent.utf8(), raw);
        EXPECT_EQ(loaded.subscription->sourceURLString(), "https://sub.example.com/api/sub/t%7E1");

        QTemporaryDir fresh;
        FilePreferencesStore other(fresh.path());
        ASSERT_TRUE(AppStateStore(other).save(loaded));
        // Both starting layouts end in the same two files: a save of a snapshot loaded with its
        // text inside splits them again.
        EXPECT_EQ(read(other.filePathForKey(snapshotKey)), dataHeader + snapshot);
        EXPECT_EQ(read(other.filePathForKey(rawKey)), textHeader + raw);

        if (!cutShort) {
            // Files are replaced whole, so a rewrite shows as another inode.
            auto inode = [&](const QString &key) {
                struct stat st {};
                ::stat(QFile::encodeName(prefs.filePathForKey(key)).constData(), &st);
                return st.st_ino;
            };
            const auto before = inode(rawKey);
            ASSERT_TRUE(AppStateStore(prefs).save(loaded));
            EXPECT_EQ(inode(rawKey), before) << "an unchanged text is not rewritten";
            EXPECT_EQ(read(prefs.filePathForKey(snapshotKey)), dataHeader + snapshot);
            EXPECT_EQ(read(prefs.filePathForKey(rawKey)), textHeader + raw);
        }
    }
}

// The read ahead on its own thread gives what the store's own read gives:
// a stored pair, and nothing for a missing, unreadable or damaged file.
TEST(AppStateStore, ALoadedTextIsHeldPackedAndSavedWithoutRewritingIt)
{
    QTemporaryDir dir;
    // About 700 KB of repeated entries, a text that packs well; the test needs one that is held
    // compressed.
    QString raw = QStringLiteral("{\"outbounds\":[");
    for (int n = 0; n < 20000; ++n)
        raw += QStringLiteral("{\"type\":\"vless\",\"tag\":\"node-%1\"},").arg(n);
    // The empty object follows the last comma and keeps the list valid JSON.
    raw += QStringLiteral("{}]}");
    {
        FilePreferencesStore prefs(dir.path());
        ASSERT_TRUE(AppStateStore(prefs).save(snapshotWithRaw(raw)));
    }
    FilePreferencesStore prefs(dir.path());
    const QString rawPath = prefs.filePathForKey(rawKey);
    const auto fileOf = [](const QString &path) {
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        // The inode shows a file replaced by another, the modification time one rewritten in
        // place.
        return std::pair{st.st_ino, st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1000000000LL};
    };
    AppSnapshot loaded = AppStateStore(prefs).load();
    ASSERT_TRUE(loaded.subscription);
    EXPECT_TRUE(loaded.subscription->rawContent.isCompressed());
    EXPECT_EQ(loaded.subscription->rawContent.utf8(), raw.toUtf8());

    // A save of other changes leaves the stored text's file as it is, also
    // after the read ahead at start-up.
    const auto before = fileOf(rawPath);
    loaded.subscription->nodes[0].latencyMilliseconds = 99;
    ASSERT_TRUE(AppStateStore(prefs).save(loaded));
    EXPECT_EQ(fileOf(rawPath), before);
    FilePreferencesStore reader(dir.path());
    EXPECT_EQ(AppStateStore(reader).load().subscription->nodes[0].latencyMilliseconds, 99);
    {
        // The read ahead and the save share one store object, so what that object noted about the
        // text it holds is still there when saving.
        const auto launched = std::make_shared<FilePreferencesStore>(dir.path());
        AppSnapshot preloaded = AppStatePreload(launched).take();
        ASSERT_TRUE(preloaded.subscription && preloaded.subscription->rawContent.isCompressed());
        preloaded.subscription->nodes[0].latencyMilliseconds = 98;
        ASSERT_TRUE(AppStateStore(*launched).save(preloaded));
        EXPECT_EQ(fileOf(rawPath), before);
    }

    // Another instance replaced the text meanwhile: the next save puts this
    // one's text back rather than trusting what it loaded.
    FilePreferencesStore other(dir.path());
    ASSERT_TRUE(other.setStringUtf8(rawKey, QByteArrayLiteral("{\"outbounds\":[]}")));
    ASSERT_TRUE(AppStateStore(prefs).save(loaded));
    // The stored text no longer matched the one this store had loaded, so the save had to write it
    // again in full.
    EXPECT_EQ(FilePreferencesStore(dir.path()).stringUtf8(rawKey), raw.toUtf8());

    // A text that no longer inflates is not stored, and nothing else is.
    const QByteArray snapshotBytes = *FilePreferencesStore(dir.path()).data(snapshotKey);
    AppSnapshot damaged = loaded;
    damaged.subscription->rawContent = CompactText::damagedForTesting(loaded.subscription->rawContent);
    damaged.subscription->nodes[0].latencyMilliseconds = 7;
    // The damaged text is not the one the store is known to hold, so it would have to be inflated
    // for writing, and that fails. Both keys must then keep their bytes, the changed latency
    // included.
    EXPECT_FALSE(AppStateStore(prefs).save(damaged));
    EXPECT_EQ(FilePreferencesStore(dir.path()).data(snapshotKey), snapshotBytes);
    EXPECT_EQ(FilePreferencesStore(dir.path()).stringUtf8(rawKey), raw.toUtf8());

    // A save never inflates the text the store holds: marked as held, even
    // one that could not be inflated saves the rest.
    prefs.markString(rawKey, damaged.subscription->rawContent.token());
    // The mark now carries this text's token, so the save takes it as already stored and writes
    // the snapshot alone. The latency of 7 below, in place of 99, comes from this save.
    EXPECT_TRUE(AppStateStore(prefs).save(damaged));
    EXPECT_EQ(FilePreferencesStore(dir.path()).stringUtf8(rawKey), raw.toUtf8());
    FilePreferencesStore last(dir.path());
    EXPECT_EQ(AppStateStore(last).load().subscription->nodes[0].latencyMilliseconds, 7);
}

TEST(AppStatePreload, GivesWhatTheStoreLoads)
{
    struct Case {
        const char *name;
        std::function<void(FilePreferencesStore &)> prepare;
        // Guards the comparison: if a case failed to set up what its name says, two empty results
        // would still agree.
        bool loadsSubscription;
    };
    const Case cases[] = {
        {"nothing stored", [](FilePreferencesStore &) {}, false},
        {"a stored pair", [](FilePreferencesStore &p) { ASSERT_TRUE(AppStateStore(p).save(snapshotWithRaw("{\"outbounds\":[]}"))); }, true},
        {"not JSON", [](FilePreferencesStore &p) { p.setData(snapshotKey, "{\"subscription\":"); }, false},
        {"a folder in the file's place", [](FilePreferencesStore &p) { QDir().mkpath(p.filePathForKey(snapshotKey)); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const auto prefs = std::make_shared<FilePreferencesStore>(dir.path());
        c.prepare(*prefs);
        // The folder has to be prepared before either read starts. The plain load gives the answer
        // that the read ahead is then measured against.
        const AppSnapshot expected = AppStateStore(*prefs).load();
        EXPECT_EQ(expected.subscription.has_value(), c.loadsSubscription);
        AppStatePreload preload(prefs);
        EXPECT_EQ(preload.take(), expected);
    }
}
