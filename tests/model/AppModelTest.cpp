/*
 * Checks the JSON form of the application's saved state: snapshot, subscription record, nodes and
 * latency measurements. Small builders make sample values, which are written, read back and
 * compared, or altered one member at a time to see which inputs are refused and with what error.
 * The last tests hold the direct text writer and reader against the slower path through a
 * QJsonValue tree, which serves as the reference, and bound how much the node list reader holds
 * and reads when a huge list is bad.
 */
#include "TarvoMacCore/JsonCoding.h"
#include "app/Models/AppSnapshot.h"
#include "app/Models/LatencyMeasurement.h"
#include "app/Models/NodeItem.h"
#include "app/Models/SubscriptionRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

// Wrapped in an array because QJsonDocument accepts only an array or object at the top level,
// while some cases are bare strings. Text that does not parse yields an undefined value.
QJsonValue json(const QByteArray &text)
{
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

// Each call makes a fresh random id, so two nodes built with the same name are still unequal.
NodeItem node(const char *name, std::optional<qint64> ms = std::nullopt, std::optional<ReferenceDate> at = std::nullopt)
{
    return NodeItem{QUuid::createUuid(), QString::fromUtf8(name), NodeSource::subscription, ms, at};
}

// Node "a" has a latency and a test time, node "b" has neither and is the selected one. Ids are
// new at each call, so equality tests must copy one record and not call this twice.
SubscriptionRecord record()
{
    SubscriptionRecord r;
    r.sourceURL = QUrl("https://example.com/sub/abc?t=1");
    r.rawContent = CompactText("{\"outbounds\":[]}");
    r.nodes = {node("a", 10, ReferenceDate(5.5)), node("b")};
    r.nodes[1].source = NodeSource::selector;
    r.selectedNodeID = r.nodes[1].id;
    // The fraction .125 is a power of two, so the value is exact in a double and any change on the
    // way through text would show.
    r.importedAt = ReferenceDate(700000000.125);
    r.accountExpire = "2030-01-01";
    return r;
}

// Sets every member that the snapshot's JSON can hold, so a member lost in writing or reading
// makes the comparison fail.
AppSnapshot fullSnapshot()
{
    AppSnapshot s;
    s.subscription = record();
    s.mode = TunnelMode::global;
    s.connectionState = ConnectionState::connected(ReferenceDate(1.25));
    s.healthStatus = HealthStatus::healthy;
    s.diagnostics = {DiagnosticLogEntry(QUuid::createUuid(), ReferenceDate(3), "app", "one"),
                     DiagnosticLogEntry(QUuid::createUuid(), ReferenceDate(2), "tunnel", "two")};
    return s;
}

} // namespace

TEST(AppSnapshot, RoundTripsThroughBytes)
{
    const AppSnapshot s = fullSnapshot();
    const QByteArray bytes = JsonCoding::compactBytes(s.toJson());
    EXPECT_EQ(AppSnapshot::fromJson(JsonCoding::parseDocument(bytes)), s);
    EXPECT_EQ(AppSnapshot::fromJson(AppSnapshot::empty().toJson()), AppSnapshot::empty());
    // An absent subscription leaves its key out and is not written as null. The other four keys
    // are written even for an empty snapshot.
    EXPECT_FALSE(AppSnapshot::empty().toJson().contains("subscription"));
    // QJsonObject::keys() returns the keys sorted, so the expected list is alphabetical whatever
    // order they were inserted in.
    EXPECT_EQ(AppSnapshot::empty().toJson().keys(),
              (QStringList{"connectionState", "diagnostics", "healthStatus", "mode"}));
}

// A missing key, a null and an unknown key are all accepted, the first two giving the default. A
// key that is present with a wrong value fails the whole snapshot.
TEST(AppSnapshot, ReadingIsTolerantOfMissingKeysOnly)
{
    AppSnapshot globalOnly;
    globalOnly.mode = TunnelMode::global;
    struct Case {
        QByteArray json;
        std::optional<AppSnapshot> expected; // nothing: must fail
    };
    const QByteArray goodNode = R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"n","source":"selector"})";
    // Differs from goodNode only in the capital S of the source, so its refusal can have no other
    // cause.
    const QByteArray badNode = R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"n","source":"Selector"})";
    auto withNode = [](const QByteArray &n) {
        return R"({"subscription":{"sourceURL":"https://e.com/s","rawContent":"","nodes":[)" + n + R"(],"importedAt":1}})";
    };
    // Case matters for some values and not for others: "GLOBAL" is read as the global mode, while
    // "Healthy" is refused as a health status.
    const Case cases[] = {
        {"{}", AppSnapshot::empty()},
        {R"({"subscription":null,"mode":null,"connectionState":null,"healthStatus":null,"diagnostics":null})",
         AppSnapshot::empty()},
        {R"({"mode":"GLOBAL"})", globalOnly},
        {R"({"mode":"global","unknown":[1,2]})", globalOnly},
        {R"({"mode":"fast"})", std::nullopt},
        {R"({"healthStatus":"Healthy"})", std::nullopt},
        {R"({"connectionState":{}})", std::nullopt},
        {R"({"diagnostics":[{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","timestamp":1,"category":"app"}]})",
         std::nullopt},
        {R"({"diagnostics":{}})", std::nullopt},
        {withNode(badNode), std::nullopt},
        {"[]", std::nullopt},
        {"\"x\"", std::nullopt},
    };
    for (const Case &c : cases) {
        if (c.expected)
            EXPECT_EQ(AppSnapshot::fromJson(json(c.json)), *c.expected) << c.json.constData();
        else
            EXPECT_THROW(AppSnapshot::fromJson(json(c.json)), JsonDecodingError) << c.json.constData();
    }
    // The counterpart of the badNode case: the same document with the source spelled right must
    // read.
    const AppSnapshot withGood = AppSnapshot::fromJson(json(withNode(goodNode)));
    ASSERT_TRUE(withGood.subscription.has_value());
    EXPECT_EQ(withGood.subscription->nodes.at(0).source, NodeSource::selector);
}

TEST(SubscriptionRecord, RequiredAndOptionalFields)
{
    const QJsonObject full = record().toJson();
    // Removes one key at a time from a complete record, so each failure is due to that key alone.
    for (const char *key : {"sourceURL", "rawContent", "nodes", "importedAt"}) {
        QJsonObject o = full;
        o.remove(key);
        EXPECT_THROW(SubscriptionRecord::fromJson(o), JsonDecodingError) << key;
    }
    QJsonObject bare = full;
    // One optional member is removed and the other set to null: both ways must read as no value.
    bare.remove("selectedNodeID");
    bare.insert("accountExpire", QJsonValue::Null);
    const SubscriptionRecord r = SubscriptionRecord::fromJson(bare);
    EXPECT_FALSE(r.selectedNodeID.has_value());
    EXPECT_FALSE(r.accountExpire.has_value());

    // The source must be an absolute URL; a bare path is refused.
    QJsonObject relative = full;
    relative.insert("sourceURL", "/sub/abc");
    EXPECT_THROW(SubscriptionRecord::fromJson(relative), JsonDecodingError);
    EXPECT_EQ(full.value("sourceURL").toString(), QStringLiteral("https://example.com/sub/abc?t=1"));
    // Ids are written as 32 hex digits and 4 hyphens, 36 characters, in upper case and without
    // braces. QUuid::toString() by default gives lower case in braces, so the writer has to
    // convert.
    const QString idText = full.value("selectedNodeID").toString();
    EXPECT_EQ(idText.size(), 36);
    EXPECT_EQ(idText, idText.toUpper());
}

// A failing node is reported at its own place in the list.
TEST(SubscriptionRecord, ErrorsInANodeNameTheNodeAndItsMember)
{
    // The path tells where decoding stopped. A missing key is reported at the object that lacks it
    // ("nodes.Index 1"), a present but unusable value at the member itself ("nodes.Index 1.id").
    struct Case {
        const char *name;
        QJsonValue secondNode;
        JsonDecodingError::Kind kind;
        const char *path;
    };
    const QJsonObject good = record().toJson().value("nodes").toArray().at(0).toObject();
    // Both helpers change a copy, so good stays intact for the next case.
    auto without = [&](const char *key) { QJsonObject o = good; o.remove(key); return o; };
    auto with = [&](const char *key, QJsonValue v) { QJsonObject o = good; o.insert(key, v); return o; };
    const Case cases[] = {
        {"not an object", QJsonValue(3), JsonDecodingError::Kind::typeMismatch, "nodes.Index 1"},
        {"no id", without("id"), JsonDecodingError::Kind::keyNotFound, "nodes.Index 1"},
        {"bad id", with("id", "not-a-uuid"), JsonDecodingError::Kind::dataCorrupted, "nodes.Index 1.id"},
        {"null name", with("name", QJsonValue::Null), JsonDecodingError::Kind::valueNotFound, "nodes.Index 1.name"},
        {"number name", with("name", 7), JsonDecodingError::Kind::typeMismatch, "nodes.Index 1.name"},
        {"fractional latency", with("latencyMilliseconds", 1.5), JsonDecodingError::Kind::dataCorrupted,
         "nodes.Index 1.latencyMilliseconds"},
        {"text date", with("lastTestedAt", "soon"), JsonDecodingError::Kind::typeMismatch, "nodes.Index 1.lastTestedAt"},
    };
    for (const Case &c : cases) {
        QJsonObject o = record().toJson();
        // The good node comes first, so the expected index is 1 and a reader that always reported
        // 0 would be caught.
        o.insert("nodes", QJsonArray{good, c.secondNode});
        try {
            SubscriptionRecord::fromJson(o);
            // Reached only when nothing was thrown; without it a record that wrongly decoded would
            // pass unnoticed.
            ADD_FAILURE() << c.name << ": decoded";
        } catch (const JsonDecodingError &e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name;
            EXPECT_EQ(e.codingPath(), QString::fromLatin1(c.path)) << c.name;
        }
    }
}

TEST(SubscriptionRecord, SelectedNodeAndEquality)
{
    SubscriptionRecord r = record();
    EXPECT_EQ(r.selectedNode()->name, QStringLiteral("b"));
    // An id that matches no node gives no selection, the same as no id at all.
    r.selectedNodeID = QUuid::createUuid();
    EXPECT_FALSE(r.selectedNode().has_value());
    r.selectedNodeID.reset();
    EXPECT_FALSE(r.selectedNode().has_value());

    // Two nodes sharing one id: the first wins.
    r.nodes[1].id = r.nodes[0].id;
    r.selectedNodeID = r.nodes[0].id;
    EXPECT_EQ(r.selectedNode()->name, QStringLiteral("a"));

    const SubscriptionRecord a = record();
    SubscriptionRecord b = a;
    EXPECT_EQ(a, b);
    // Dates are compared without rounding at this scale: 5.5 and 5.5000001 are different.
    b.nodes[0].lastTestedAt = ReferenceDate(5.5000001);
    EXPECT_NE(a, b);
    // Starts again from the original, so each comparison rests on one difference.
    b = a;
    b.accountExpire.reset();
    EXPECT_NE(a, b);
    b = a;
    b.nodes.removeLast();
    EXPECT_NE(a, b);
}

TEST(NodeItem, OptionalLatencyFieldsAndHash)
{
    const NodeItem bare = node("n");
    const QJsonObject o = bare.toJson();
    EXPECT_FALSE(o.contains("latencyMilliseconds"));
    EXPECT_FALSE(o.contains("lastTestedAt"));
    EXPECT_EQ(NodeItem::fromJson(o), bare);

    // A test time without a latency is a state of its own, distinct from never tested and from a
    // latency of 0. Code that treated 0 as absent would merge the last two.
    NodeItem timedOut = bare;
    timedOut.lastTestedAt = ReferenceDate(0);
    NodeItem measured = timedOut;
    measured.latencyMilliseconds = 0;
    EXPECT_NE(bare, timedOut);
    EXPECT_NE(timedOut, measured);
    EXPECT_EQ(NodeItem::fromJson(measured.toJson()), measured);

    QJsonObject fractional = measured.toJson();
    fractional.insert("latencyMilliseconds", 1.5);
    EXPECT_THROW(NodeItem::fromJson(fractional), JsonDecodingError);

    // Equal nodes hash alike, composed or decomposed names included.
    NodeItem composed = bare;
    // One name holds the single character U+00E9, the other an e followed by the combining accent
    // U+0301. They are canonically equivalent, so equality and hash must both treat them as one,
    // or a QSet could hold both.
    composed.name = QString::fromUtf8("caf\u00e9");
    NodeItem decomposed = composed;
    decomposed.name = QString::fromUtf8("cafe\u0301");
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(qHash(composed), qHash(decomposed));
    // Five nodes go in and four remain, since composed and decomposed are equal. All share one id,
    // so the set cannot be telling nodes apart by id alone.
    const QSet<NodeItem> set{bare, timedOut, measured, composed, decomposed};
    EXPECT_EQ(set.size(), 4);
}

TEST(LatencyMeasurement, RoundTripsAndRequiresReachableBoolean)
{
    const LatencyMeasurement m{QUuid::createUuid(), QUuid::createUuid(), 42, ReferenceDate(10.75), true};
    EXPECT_EQ(LatencyMeasurement::fromJson(m.toJson()), m);
    LatencyMeasurement unreachable = m;
    unreachable.valueMilliseconds.reset();
    unreachable.isReachable = false;
    // Like the node's optional members, a missing value is left out of the object.
    EXPECT_FALSE(unreachable.toJson().contains("valueMilliseconds"));
    EXPECT_EQ(LatencyMeasurement::fromJson(unreachable.toJson()), unreachable);

    QJsonObject numeric = m.toJson();
    // The number 1 is not taken for true.
    numeric.insert("isReachable", 1);
    EXPECT_THROW(LatencyMeasurement::fromJson(numeric), JsonDecodingError);
}

TEST(AppSnapshot, DirectTextFormMatchesTheObjectForm)
{
    AppSnapshot s = fullSnapshot();
    // Texts that need escaping, non-ASCII, and numbers at the edges.
    s.subscription->rawContent = CompactText(QByteArray("line\n\"quoted\" \\ tab\t \x01\x1f \u00e9 \U0001F600 \u2028"));
    s.subscription->nodes[0].name = QString::fromUtf8("\u9999\u6e2f / \"x\"");
    // This is -(2^53 - 1), the end of the range in which a double holds every integer exactly.
    s.subscription->nodes[0].latencyMilliseconds = -9007199254740991LL;
    // The sum is 0.30000000000000004 as a double, which takes 17 significant digits to write so
    // that it reads back the same.
    s.subscription->nodes[0].lastTestedAt = ReferenceDate(0.1 + 0.2);
    s.subscription->importedAt = ReferenceDate(-1e-300);
    s.diagnostics[0].message = QString();
    s.connectionState = ConnectionState::failed("err \"x\"\r\n");

    const QByteArray direct = s.toJsonBytes();
    const QJsonValue parsed = JsonCoding::parseDocument(direct);
    // Compares parsed objects and not bytes, so the two writers may differ in key order or number
    // format but not in content.
    EXPECT_EQ(parsed.toObject(), s.toJson());
    EXPECT_EQ(AppSnapshot::fromJson(parsed), s);
    EXPECT_EQ(AppSnapshot::fromJson(JsonCoding::parseDocument(AppSnapshot::empty().toJsonBytes())), AppSnapshot::empty());

    // JSON has no way to write NaN, so the writer must throw and not produce text that cannot be
    // read back.
    s.subscription->nodes[1].lastTestedAt = ReferenceDate(std::numeric_limits<double>::quiet_NaN());
    EXPECT_THROW(s.toJsonBytes(), JsonEncodingError);
}

// The reader that takes the subscription straight from the text and the one
// that builds the value tree agree on every document: the same snapshot, or
// both fail.
TEST(AppSnapshot, StraightReadingAgreesWithTheValueTree)
{
    const QByteArray full = fullSnapshot().toJsonBytes();
    // Left without its closing brace so that a case can append members before closing it.
    // node.mid(1) drops the opening brace as well, which lets members go in front.
    const QByteArray node = R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"n","source":"subscription")";
    const QByteArray entry = R"({"id":"1F8FAD5B-D9CB-469F-A165-70867728950E","timestamp":3,"category":"app","message":"m"})";
    // The first argument is pasted in raw as the value of "nodes", so it may carry further members
    // of the subscription, such as a second "nodes". The second argument lands after the
    // subscription's brace and adds members to the snapshot.
    auto doc = [](const QByteArray &nodes, const QByteArray &extra = {}) {
        return R"({"subscription":{"sourceURL":"https://h.example/s","rawContent":"x","importedAt":1,"nodes":)" + nodes
            + "}" + extra + "}";
    };
    // 10,000 nodes (names with escapes, non-ASCII and a byte order mark
    // among them); those at `bad` have an unknown source, those at
    // `notObjects` are numbers.
    auto manyNodes = [](const QList<int> &bad, const QList<int> &notObjects = {}) {
        QByteArray list = "[";
        for (int i = 0; i < 10'000; ++i) {
            if (notObjects.contains(i)) {
                list += (i ? ",0" : "0");
                continue;
            }
            // The name form goes by i modulo 3: 0 has escapes, 1 raw UTF-8, 2 a leading byte order
            // mark. Node 4 gets the raw form, and being even it has no latency.
            const QByteArray name = i % 3 == 0   ? "\\u00e9 \\\"" + QByteArray::number(i)
                                    : i % 3 == 1 ? "\xE9\xA6\x99 " + QByteArray::number(i)
                                                 : "\xEF\xBB\xBF" + QByteArray::number(i);
            // Ids are random, so two calls never give the same text. Comparisons between the
            // readers must use one stored result.
            list += (i ? "," : "") + QByteArray(R"({"id":")") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1()
                + R"(","name":")" + name + R"(","source":")" + (bad.contains(i) ? "x" : "selector") + "\""
                + (i % 2 ? R"(,"latencyMilliseconds":)" + QByteArray::number(i) : QByteArray()) + "}";
        }
        return list + "]";
    };
    struct Case {
        const char *name;
        QByteArray bytes;
        bool reads;
    };
    // For a repeated key the last value decides, even when an earlier one was bad, so a reader
    // going straight through must not fail too soon. A latency of 5.0 is whole and reads, 1.5 does
    // not, and 9223372036854775808 is 2^63, one more than a qint64 holds.
    const Case cases[] = {
        {"a full snapshot", full, true},
        {"empty object", "{}", true},
        {"top-level array", "[]", false},
        {"top-level list of numbers", "[0,0,0]", false},
        {"top-level number", "7", false},
        {"null subscription", R"({"subscription":null,"mode":"global"})", true},
        {"plain node", doc("[" + node + "}]"), true},
        {"node with latency and test time", doc("[" + node + R"(,"latencyMilliseconds":5.0,"lastTestedAt":2})" + "]"), true},
        {"null optional members", doc("[" + node + R"(,"latencyMilliseconds":null,"lastTestedAt":null})" + "]"), true},
        {"unknown members skipped", doc("[" + node + R"(,"x":{"y":[1,2]}})" + "]"), true},
        {"repeated id, last one good", doc(R"([{"id":"bad",)" + node.mid(1) + "}]"), true},
        {"repeated id, last one bad", doc("[" + node + R"(,"id":7})" + "]"), false},
        {"repeated node list, last one good", doc(R"([3],"nodes":[)" + node + "}]"), true},
        {"repeated node list, last one bad", doc("[" + node + R"(}],"nodes":[3])"), false},
        {"repeated subscription, last one null", doc("[]", R"(,"subscription":null)"), true},
        {"repeated subscription, last one bad", doc("[]", R"(,"subscription":{"nodes":[]})"), false},
        {"bad subscription then a good one", R"({"subscription":7,)" + doc("[]").mid(1), true},
        {"node not an object", doc("[1]"), false},
        {"node list not an array", doc("{}"), false},
        {"missing name", doc(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","source":"selector"}])"), false},
        {"unknown source", doc(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"n","source":"x"}])"), false},
        {"fractional latency", doc("[" + node + R"(,"latencyMilliseconds":1.5})" + "]"), false},
        {"latency beyond 64 bits", doc("[" + node + R"(,"latencyMilliseconds":9223372036854775808})" + "]"), false},
        {"text test time", doc("[" + node + R"(,"lastTestedAt":"2"})" + "]"), false},
        {"bad mode beside good nodes", doc("[" + node + "}]", R"(,"mode":"fast")"), false},
        {"not JSON", R"({"subscription":)", false},
        {"a long list, read in parts", doc(manyNodes({})), true},
        {"a long list with a bad node near its end", doc(manyNodes({9'990})), false},
        {"a list of numbers", doc("[0,0,0]"), false},
        {"a good node, then numbers", doc("[" + node + "},0,0]"), false},
        {"a bad node before a number", doc("[{}," + node + "},[]]"), false},
        {"a long list of empty objects", doc("[" + QByteArray("{},").repeated(5'000) + "{}]"), false},
        {"a long list, a number after a bad node", doc(manyNodes({2'000}, {6'000})), false},
        {"a long list, a bad node after a number", doc(manyNodes({8'000}, {6'000})), false},
        {"a wide bad node", doc("[{" + QByteArray(R"("w":[0],)").repeated(10'000) + node.mid(1) + R"(,"id":{"a":[1]}}])"), false},
        {"a bad node with a deep member", doc(R"([{"name":"n","source":"x","id":[[[[{"a":1}]]]]}])"), false},
        {"a null latency after a number", doc("[" + node + R"(,"latencyMilliseconds":3,"latencyMilliseconds":null}])"), true},
        {"a bad test time after a good one", doc("[" + node + R"(,"lastTestedAt":3,"lastTestedAt":[]}])"), false},
        {"a log of numbers", R"({"diagnostics":[0,0,0]})", false},
        {"a log of empty objects after a good entry", "{\"diagnostics\":[" + entry + "," + QByteArray("{},").repeated(100) + "{}]}", false},
        {"a bad log entry and a bad mode", R"({"mode":"fast","diagnostics":[{}]})", false},
        {"a log entry wide with unknown members", "{\"diagnostics\":[" + entry.chopped(1) + R"(,"x":[[0]],"y":{}}]})", true},
        {"a log entry whose last id is bad", "{\"diagnostics\":[" + entry.chopped(1) + R"(,"id":[1]}]})", false},
        {"a bad log, then a good one", R"({"diagnostics":[0],"diagnostics":[]})", true},
        {"a log not a list", R"({"diagnostics":{"a":[0]}})", false},
        {"a connection state with other members", R"({"connectionState":{"x":[0],"connected":{"since":2,"y":{}}}})", true},
        {"a connection state of two cases", R"({"connectionState":{"idle":{},"failed":{"message":"m"}}})", false},
        {"a failed state without its message", R"({"connectionState":{"failed":{"text":"m"}}})", false},
        {"a connection state as a list", R"({"connectionState":[0,0]})", false},
        {"unknown members of the record and snapshot skipped",
         doc("[" + node + "}]", R"(,"junk":[0,{},[]])").replace(R"("importedAt":1,)", R"("importedAt":1,"more":[[0]],)"), true},
    };
    // Only a decoding error counts as a refusal. Any other exception escapes and fails the test.
    auto read = [](const QByteArray &bytes, bool straight) -> std::optional<AppSnapshot> {
        try {
            return straight ? AppSnapshot::fromJsonBytes(bytes) : AppSnapshot::fromJson(JsonCoding::parseDocument(bytes));
        } catch (const JsonDecodingError &) {
            return std::nullopt;
        }
    };
    // The failure itself is the same too: the node and the member it names.
    auto failure = [](const QByteArray &bytes, bool straight) {
        try {
            straight ? AppSnapshot::fromJsonBytes(bytes) : AppSnapshot::fromJson(JsonCoding::parseDocument(bytes));
        } catch (const JsonDecodingError &e) {
            return (e.codingPath() + u' ' + e.description()).toStdString();
        }
        return std::string("read");
    };
    for (const Case &c : cases) {
        const auto straight = read(c.bytes, true);
        // Checks the expected outcome first, since two readers that are wrong in the same way
        // would still agree with each other.
        EXPECT_EQ(straight.has_value(), c.reads) << c.name;
        EXPECT_EQ(straight, read(c.bytes, false)) << c.name;
        EXPECT_EQ(failure(c.bytes, true), failure(c.bytes, false)) << c.name;
    }
    // Of two bad nodes in different parts of a long list, the first is named.
    const QByteArray twoBad = doc(manyNodes({7'000, 2'500}));
    EXPECT_NE(failure(twoBad, true).find("2500"), std::string::npos) << failure(twoBad, true);
    EXPECT_EQ(failure(twoBad, true), failure(twoBad, false));
}

// A list of tiny elements costs more per element as records than as text
// (a byte or two each): the reader keeps a place per thousand elements, stops
// scanning at the first that is not an object, and reads no further than a
// node that fails.
TEST(NodeItem, AListOfTinyElementsIsRefusedHoldingLittle)
{
    constexpr qsizetype count = 1'000'000;
    const QByteArray good = R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"n","source":"selector"})";
    // Puts count copies of the element after the head, the last without a comma, so a head of two
    // nodes makes a list of count + 2 elements.
    auto list = [](const QByteArray &head, const QByteArray &element) {
        return "[" + head + (element + ",").repeated(count - 1) + element + "]";
    };
    // The maxima bound the places kept and the elements decoded. For two good nodes followed by
    // numbers, the scan stops at index 2 within the first thousand: one place, and at most two
    // elements read.
    struct Case {
        const char *name;
        QByteArray text;
        qsizetype maximumMarks;
        qsizetype maximumRead;
        const char *failingAt;
    };
    const Case cases[] = {
        {"numbers", list({}, "0"), 1, 0, "Index 0"},
        {"empty arrays", list({}, "[]"), 1, 0, "Index 0"},
        {"strings", list({}, "\"\""), 1, 0, "Index 0"},
        {"good nodes, then numbers", list(good + "," + good + ",", "0"), 1, 2, "Index 2"},
        // Each part stops at its first element.
        {"empty objects", list({}, "{}"), count / 1000, 4, "Index 0"},
        {"nodes without a source", list({}, R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"n"})"), count / 1000,
         4, "Index 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StrictJson::Cursor cursor = StrictJson::cursor(c.text);
        // Declared outside the try block because the counts are checked after the reader has
        // thrown.
        NodeItem::ListReading reading;
        std::string failure;
        try {
            NodeItem::listFromJson(cursor, QStringLiteral("nodes"), &reading);
        } catch (const JsonDecodingError &e) {
            failure = e.codingPath().toStdString();
        }
        // If nothing was thrown, failure is still empty and the search finds nothing, so a list
        // that wrongly reads fails here too.
        EXPECT_NE(failure.find(c.failingAt), std::string::npos) << failure;
        EXPECT_LE(reading.marksHeld, c.maximumMarks);
        EXPECT_LE(reading.elementsRead, c.maximumRead);
    }
    // A list of good nodes is read whole, with a place per thousand.
    const QByteArray goods = list({}, good);
    StrictJson::Cursor cursor = StrictJson::cursor(goods);
    NodeItem::ListReading reading;
    EXPECT_EQ(NodeItem::listFromJson(cursor, QStringLiteral("nodes"), &reading).size(), count);
    // One place per thousand elements gives at most 1,000,000 / 1000 = 1000.
    EXPECT_LE(reading.marksHeld, count / 1000);
    // An exact count: each element is decoded once, with none skipped or read again where two
    // parts meet.
    EXPECT_EQ(reading.elementsRead, count);
}
