/*
 * Checks that a text held packed or plain comes back byte for byte, and how such texts compare.
 * Two helpers supply the input: numbered entries that pack well, and random bytes that do not. The
 * tests then cover round trips, a damaged buffer, and texts that differ only in Unicode form.
 */
#include "TarvoMacCore/CanonicalText.h"
#include "platform/CompactText.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

// The cut to the exact size can fall inside an entry or a character, so the result need not be
// valid JSON or UTF-8. A shorter result is always a prefix of a longer one.
QByteArray repeated(qsizetype size)
{
    QByteArray out;
    for (int n = 0; out.size() < size; ++n)
        out += "{\"type\":\"vless\",\"tag\":\"\xE9\xA6\x99\xE6\xB8\xAF " + QByteArray::number(n) + "\"},";
    out.truncate(size);
    return out;
}

QByteArray randomBytes(qsizetype size)
{
    // The fixed seed gives the same bytes on each run.
    QRandomGenerator random(7);
    QByteArray out(size, Qt::Uninitialized);
    for (char &c : out)
        c = char(random.bounded(256));
    return out;
}

} // namespace

TEST(CompactText, GivesBackEveryTextAsItWasWhetherPackedOrNot)
{
    const struct {
        const char *name;
        QByteArray text;
        bool packed;
    } rows[] = {
        {"empty", QByteArray(), false},
        {"small", QByteArrayLiteral("{\"outbounds\":[]}"), false},
        {"just at the limit", repeated(CompactText::plainLimit), false},
        {"a document of megabytes", repeated(6 * 1024 * 1024 + 3), true},
        {"random bytes, which do not pack", randomBytes(512 * 1024), false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const CompactText text(row.text);
        EXPECT_EQ(text.isCompressed(), row.packed);
        EXPECT_EQ(text.size(), row.text.size());
        EXPECT_EQ(text.utf8(), row.text);
        if (row.packed)
            EXPECT_LT(text.heldBytes(), row.text.size() / 10);
        // Packed apart, equal texts are equal; a copy is the same buffer.
        EXPECT_EQ(CompactText(QByteArray(row.text)), text);
        const CompactText copy = text;
        EXPECT_TRUE(copy.isSharedWith(text));
        // Equality must hold across forms: for the packed row this sets a plain holder against a
        // compressed one.
        EXPECT_EQ(CompactText::plain(row.text), text);
    }
    EXPECT_NE(CompactText(repeated(200000)), CompactText(repeated(200000) + "x"));
    // Both sides are 200000 bytes long and differ in the last byte alone, so comparing sizes
    // cannot tell them apart.
    EXPECT_NE(CompactText(repeated(200000)), CompactText(repeated(199999) + "x"));
}

TEST(CompactText, ADamagedBufferFailsToInflateAndEqualsOnlyItself)
{
    const QByteArray document = repeated(300000);
    const CompactText text(document);
    ASSERT_TRUE(text.isCompressed());
    const CompactText damaged = CompactText::damagedForTesting(text);
    EXPECT_THROW(damaged.utf8(), CompactTextError);
    EXPECT_EQ(text.utf8(), document); // the original is untouched
    EXPECT_NE(damaged, text);
    EXPECT_FALSE(canonicallyEqualCompact(damaged, text));
    // Holds although the contents can no longer be read.
    EXPECT_EQ(damaged, damaged);
}

TEST(CompactText, CanonicallyEquivalentTextsAreEqualRecords)
{
    // "é" precomposed and decomposed, inside documents that are packed.
    const QByteArray head = repeated(100000);
    const CompactText composed(head + "caf\xC3\xA9");
    const CompactText decomposed(head + "cafe\xCC\x81");
    ASSERT_TRUE(composed.isCompressed());
    EXPECT_NE(composed, decomposed);
    EXPECT_TRUE(canonicallyEqualCompact(composed, decomposed));
    // Dropping the accent is a real difference, not another spelling.
    EXPECT_FALSE(canonicallyEqualCompact(composed, CompactText(head + "cafe")));
}
