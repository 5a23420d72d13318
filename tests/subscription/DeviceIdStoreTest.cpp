/*
 * Checks that a device identifier is drawn once, stored, and handed back from then on. A stored
 * value is reused if it is well formed after trimming; otherwise a new one is drawn and written
 * over it. The tests cover that choice with an in-memory store, the evenness of the draw, and a
 * file store that cannot write at first.
 */
#include "TarvoMacCore/DeviceIdStore.h"
#include "platform/linux/FilePreferencesStore.h"
#include "support/CapturingSystemLog.h"
#include "support/InMemoryPreferencesStore.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

using namespace tarvo;

using tarvo::test::InMemoryPreferencesStore;

TEST(DeviceIdStore, ReusesOnlyWellFormedIdentifiers)
{
    struct Case {
        const char *what;
        std::optional<QString> stored;
        bool reused;
    };
    const QList<Case> cases = {
        {"nothing stored", std::nullopt, false},
        {"letters and digits", "ab12cd34", true},
        {"surrounding blanks are trimmed, not rewritten", " ab12cd34\n", true},
        {"capitals", "AB12CD34", false},
        {"seven characters", "ab12cd3", false},
        {"nine characters", "ab12cd345", false},
        {"hyphen", "ab12-d34", false},
        {"non-ASCII letter", QStringLiteral("ab12cd3é"), false},
        {"empty", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        InMemoryPreferencesStore prefs;
        if (c.stored)
            prefs.setString("tarvo.device_id", *c.stored);
        // Taken after the seeding above, so the count below covers what getOrCreate writes and not
        // the test's own write.
        const int before = prefs.writeCount();
        const QString id = DeviceIdStore::getOrCreate(prefs);
        EXPECT_TRUE(DeviceIdStore::isValid(id)) << id.toStdString();
        if (c.reused) {
            EXPECT_EQ(id, c.stored->trimmed());
            EXPECT_EQ(prefs.writeCount(), before);
            EXPECT_EQ(prefs.string("tarvo.device_id"), *c.stored);
        } else {
            EXPECT_EQ(prefs.writeCount(), before + 1);
            EXPECT_EQ(prefs.string("tarvo.device_id"), id);
            // The fresh identifier is kept from now on.
            EXPECT_EQ(DeviceIdStore::getOrCreate(prefs), id);
            EXPECT_EQ(prefs.writeCount(), before + 1);
        }
    }
}

TEST(DeviceIdStore, DrawsEveryCharacterEvenly)
{
    // 36 characters over 36,000 draws: each is expected 1,000 times. A
    // modulo-biased draw over a byte would give the first four characters
    // about 8/7 the share of the rest; the bounds below catch that.
    QMap<QChar, int> counts;
    // There are 36^8, about 2.8 trillion, identifiers, so a repeat among 4,500 fair draws has a
    // chance of a few in a million.
    QSet<QString> ids;
    for (int i = 0; i < 4500; ++i) {
        const QString id = DeviceIdStore::generate();
        ASSERT_TRUE(DeviceIdStore::isValid(id));
        ids.insert(id);
        for (const QChar c : id)
            ++counts[c];
    }
    EXPECT_EQ(ids.size(), 4500);
    ASSERT_EQ(counts.size(), 36);
    double firstFour = 0, rest = 0;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        // The standard deviation of one count is about 31, so a fair draw stays within 180 of
        // 1,000 by more than five deviations.
        EXPECT_GT(it.value(), 820) << QString(it.key()).toStdString();
        EXPECT_LT(it.value(), 1180) << QString(it.key()).toStdString();
        (DeviceIdStore::alphabet().indexOf(it.key()) < 4 ? firstFour : rest) += it.value();
    }
    // A byte taken modulo 36 would give expected counts of 1,125 for the first four characters and
    // about 984 for the rest. Both lie inside the limits above, so it is this ratio, about 1.14
    // against 1.09, that exposes the bias.
    EXPECT_LT((firstFour / 4) / (rest / 32), 1.09);
}

TEST(DeviceIdStore, AnIdentifierThatCannotBeStoredIsReportedAndKeptForTheRun)
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath("blocker")); // the preferences folder cannot be made below a file
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString folder = dir.filePath("blocker/TarvoTun");
    FilePreferencesStore prefs(folder);
    test::CapturingSystemLog log;

    const QString first = DeviceIdStore::getOrCreate(prefs);
    EXPECT_TRUE(DeviceIdStore::isValid(first));
    EXPECT_EQ(DeviceIdStore::getOrCreate(prefs), first) << "not redrawn on every import";
    EXPECT_EQ(log.lines().filter("[DeviceId]").size(), 1) << log.lines().join('\n').toStdString();

    // Once the store can keep it, the same identifier is stored.
    ASSERT_TRUE(QFile::remove(dir.filePath("blocker")));
    EXPECT_EQ(DeviceIdStore::getOrCreate(prefs), first);
    // A second store object reads the same folder, so the check does not rest on what the first
    // one holds in memory.
    EXPECT_EQ(FilePreferencesStore(folder).string(DeviceIdStore::key()), first);
}
