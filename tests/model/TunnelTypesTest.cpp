/*
 * Pins down the JSON form of the tunnel's value types: which spellings are accepted, what toJson
 * writes, and when two values are equal. Input goes through json, which can hand a bare string or
 * number to fromJson; output is compared as compact bytes or decoded again. decodingErrorOf turns
 * a JsonDecodingError into its text so that messages can be compared. The enums differ in
 * strictness: TunnelMode ignores case in JSON, HealthStatus and TunnelStartupPhase do not.
 */
#include "TarvoMacCore/ConnectionState.h"
#include "TarvoMacCore/DiagnosticLogEntry.h"
#include "TarvoMacCore/HealthStatus.h"
#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/TunnelMode.h"
#include "TarvoMacCore/TunnelRuntimeConfiguration.h"
#include "TarvoMacCore/TunnelStartupPhase.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

// Text that does not parse gives an empty array and so an undefined value, not an error here; the
// fromJson under test would then get that value.
QJsonValue json(const char *text)
{
    // Wrap so that bare strings and numbers parse too.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text + "]");
    return doc.array().at(0);
}

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Catches only JsonDecodingError; any other exception passes through and fails the test. The
// fallback text stands for a normal return, so one string comparison tells success from failure.
template <typename F>
QString decodingErrorOf(F &&f)
{
    try {
        f();
    } catch (const JsonDecodingError &e) {
        return e.description();
    }
    return QStringLiteral("<no error>");
}

} // namespace

TEST(TunnelMode, DecodesAnyCaseButConstructsExactly)
{
    EXPECT_EQ(TunnelMode::fromJson(json(R"("Global")")), TunnelMode::global);
    EXPECT_EQ(TunnelMode::fromJson(json(R"("GLOBAL")")), TunnelMode::global);
    EXPECT_EQ(TunnelMode::fromJson(json(R"("RuLe")")), TunnelMode::rule);
    // The input is quoted back unchanged, so its leading space makes two spaces after the colon.
    // Case is ignored but white space is not trimmed.
    EXPECT_EQ(decodingErrorOf([] { TunnelMode::fromJson(json(R"(" rule")")); }),
              QStringLiteral("Unsupported tunnel mode:  rule"));
    EXPECT_EQ(decodingErrorOf([] { TunnelMode::fromJson(json(R"("Foo")")); }), QStringLiteral("Unsupported tunnel mode: Foo"));
    EXPECT_THROW(TunnelMode::fromJson(json("1")), JsonDecodingError);

    // fromRawValue takes the exact spelling only, unlike fromJson.
    EXPECT_FALSE(TunnelMode::fromRawValue("Global").has_value());
    EXPECT_EQ(TunnelMode::fromRawValue("global"), TunnelMode(TunnelMode::global));
    EXPECT_EQ(TunnelMode::allCases(), (QList<TunnelMode>{TunnelMode::rule, TunnelMode::global}));
    EXPECT_EQ(TunnelMode(TunnelMode::global).id(), QStringLiteral("global"));
    EXPECT_EQ(TunnelMode(TunnelMode::rule).toJson(), QJsonValue("rule"));
}

TEST(TunnelEnums, HealthAndStartupPhaseDecodeExactly)
{
    EXPECT_EQ(HealthStatus::fromJson(json(R"("degraded")")), HealthStatus::degraded);
    EXPECT_THROW(HealthStatus::fromJson(json(R"("Healthy")")), JsonDecodingError);
    EXPECT_EQ(TunnelStartupPhase::fromJson(json(R"("ready")")), TunnelStartupPhase::ready);
    EXPECT_THROW(TunnelStartupPhase::fromJson(json(R"("Ready")")), JsonDecodingError);
    // Runs over allCases, so a case added there is covered without a change here.
    for (HealthStatus h : HealthStatus::allCases())
        EXPECT_EQ(HealthStatus::fromJson(h.toJson()), h);
    for (TunnelStartupPhase p : TunnelStartupPhase::allCases())
        EXPECT_EQ(TunnelStartupPhase::fromRawValue(p.rawValue()), p);
}

TEST(ConnectionState, DecodesOneCaseMember)
{
    struct Case {
        const char *json;
        std::optional<ConnectionState> expected; // nothing: must fail
        // Null means that any decoding error will do; the text is compared only where it is set.
        const char *error = nullptr;
    };
    const char *keysError = "Invalid number of keys found, expected one.";
    // Only known case names are counted: {"idle":{},"other":5} has one and decodes, {"other":{}}
    // has none, and idle together with failed makes two, so both of these fail with the key count
    // message. Members that a case does not use are ignored, as since under connecting, but the
    // value of the case has to be an object, so null and [] are refused under idle.
    const Case cases[] = {
        {R"({"idle":{}})", ConnectionState::idle()},
        {R"({"idle":{},"other":5})", ConnectionState::idle()},
        {R"({"connecting":{"since":12}})", ConnectionState::connecting()},
        {R"({"disconnecting":{"x":1}})", ConnectionState::disconnecting()},
        {R"({"connected":{"since":123.25}})", ConnectionState::connected(ReferenceDate(123.25))},
        {R"({"failed":{"message":""}})", ConnectionState::failed(QString())},
        {R"({})", std::nullopt, keysError},
        {R"({"other":{}})", std::nullopt, keysError},
        {R"({"idle":{},"failed":{"message":"x"}})", std::nullopt, keysError},
        {R"({"connected":{}})", std::nullopt},
        {R"({"connected":{"since":"12"}})", std::nullopt},
        {R"({"failed":{"message":3}})", std::nullopt},
        {R"({"idle":null})", std::nullopt},
        {R"({"idle":[]})", std::nullopt},
        {R"("idle")", std::nullopt},
    };
    for (const Case &c : cases) {
        if (c.expected) {
            EXPECT_EQ(ConnectionState::fromJson(json(c.json)), *c.expected) << c.json;
        } else {
            const QString error = decodingErrorOf([&] { ConnectionState::fromJson(json(c.json)); });
            EXPECT_NE(error, QStringLiteral("<no error>")) << c.json;
            if (c.error) {
                EXPECT_EQ(error, QString::fromLatin1(c.error)) << c.json;
            }
        }
    }
}

TEST(ConnectionState, EncodesNestedObjectsAndComparesPayloads)
{
    EXPECT_EQ(compact(ConnectionState::idle().toJson()), QByteArray(R"({"idle":{}})"));
    EXPECT_EQ(compact(ConnectionState::failed(QString()).toJson()), QByteArray(R"({"failed":{"message":""}})"));
    // A whole number of seconds is written as 5, without a decimal point.
    EXPECT_EQ(compact(ConnectionState::connected(ReferenceDate(5)).toJson()), QByteArray(R"({"connected":{"since":5}})"));

    const ConnectionState all[] = {ConnectionState::idle(), ConnectionState::connecting(),
                                   ConnectionState::connected(ReferenceDate(1.5)), ConnectionState::disconnecting(),
                                   ConnectionState::failed("boom")};
    for (const ConnectionState &s : all)
        EXPECT_EQ(ConnectionState::fromJson(s.toJson()), s);

    EXPECT_NE(ConnectionState::connected(ReferenceDate(1)), ConnectionState::connected(ReferenceDate(2)));
    EXPECT_EQ(ConnectionState::failed("x"), ConnectionState::failed("x"));
    EXPECT_NE(ConnectionState::failed("x"), ConnectionState::failed("y"));
    EXPECT_NE(ConnectionState::idle(), ConnectionState::connecting());
    // Canonically equivalent messages are equal.
    EXPECT_EQ(ConnectionState::failed(QString::fromUtf8("caf\u00e9")), ConnectionState::failed(QString::fromUtf8("cafe\u0301")));

    EXPECT_TRUE(ConnectionState::connecting().isBusy());
    EXPECT_TRUE(ConnectionState::disconnecting().isBusy());
    EXPECT_FALSE(ConnectionState::failed("x").isBusy());
    // Being connected depends on the case, not on the date, so date 0 counts too.
    EXPECT_TRUE(ConnectionState::connected(ReferenceDate(0)).isConnected());
    EXPECT_FALSE(ConnectionState::idle().isConnected());
}

TEST(DiagnosticLogEntry, RequiresAllFourMembers)
{
    const QUuid id = QUuid::createUuid();
    const DiagnosticLogEntry entry(id, ReferenceDate(99.5), "tunnel", "hello");
    const QJsonObject o = entry.toJson();
    EXPECT_EQ(o.value("id").toString(), JsonCoding::uuidText(id));
    EXPECT_EQ(DiagnosticLogEntry::fromJson(o), entry);

    QJsonObject extra = o;
    extra.insert("level", "debug");
    EXPECT_EQ(DiagnosticLogEntry::fromJson(extra), entry);

    // Each round removes one member from a fresh copy, so the error is due to that member alone.
    for (const char *key : {"id", "timestamp", "category", "message"}) {
        QJsonObject missing = o;
        missing.remove(key);
        EXPECT_THROW(DiagnosticLogEntry::fromJson(missing), JsonDecodingError) << key;
    }
    QJsonObject lower = o;
    // insert replaces the upper-case id written by toJson; the entry is still equal because letter
    // case plays no part once the id is decoded.
    lower.insert("id", id.toString(QUuid::WithoutBraces).toLower());
    EXPECT_EQ(DiagnosticLogEntry::fromJson(lower), entry);
    EXPECT_NE(DiagnosticLogEntry(id, ReferenceDate(99.5), "tunnel", "other"), entry);
}

TEST(DiagnosticLogEntry, TheErrorNamesTheFirstWrongFieldInBothDecoders)
{
    // Every field from the named one on has the wrong type: the error must
    // name the first of them, whichever way the entry is read.
    const char *fields[] = {"id", "timestamp", "category", "message"};
    const DiagnosticLogEntry entry(QUuid::createUuid(), ReferenceDate(1), "tunnel", "hello");
    // With first at 2, category and message hold arrays while id and timestamp are good, and the
    // error has to name category. A decoder that looked at message earlier would be caught.
    for (int first = 0; first < 4; ++first) {
        QJsonObject o = entry.toJson();
        for (int k = first; k < 4; ++k)
            o.insert(fields[k], QJsonArray{1});
        SCOPED_TRACE(fields[first]);
        try {
            DiagnosticLogEntry::fromJson(o);
            // ADD_FAILURE notes the failure and goes on, so the list decoder is still tried.
            ADD_FAILURE() << "decoded";
        } catch (const JsonDecodingError &e) {
            EXPECT_EQ(e.codingPath(), QString::fromLatin1(fields[first]));
        }
        try {
            DiagnosticLogEntry::listFromJson(QByteArray("[") + compact(o) + "]");
            ADD_FAILURE() << "decoded";
        } catch (const JsonDecodingError &e) {
            // The list decoder's path may have a part before the field name, so only its end is
            // compared.
            EXPECT_TRUE(e.codingPath().endsWith(QString::fromLatin1(fields[first]))) << e.codingPath().toStdString();
        }
    }
}

TEST(TunnelRuntimeConfiguration, OptionalNameAndLenientMode)
{
    TunnelRuntimeConfiguration c{CompactText("raw"), std::nullopt, TunnelMode::global};
    // No name means no member at all, not a null one, though a null is read as no name below.
    EXPECT_FALSE(c.toJson().contains("selectedNodeName"));
    EXPECT_EQ(TunnelRuntimeConfiguration::fromJson(c.toJson()), c);

    const auto decoded = TunnelRuntimeConfiguration::fromJson(json(R"({"rawSubscription":"x","selectedNodeName":null,"mode":"Rule"})"));
    EXPECT_EQ(decoded, (TunnelRuntimeConfiguration{CompactText("x"), std::nullopt, TunnelMode::rule}));

    // An empty name is still a name: an optional holding QString() differs from an empty optional.
    EXPECT_NE((TunnelRuntimeConfiguration{CompactText("x"), QString(), TunnelMode::rule}), decoded);
    // Each text lacks one required member, rawSubscription here and mode in the next.
    EXPECT_THROW(TunnelRuntimeConfiguration::fromJson(json(R"({"mode":"rule"})")), JsonDecodingError);
    EXPECT_THROW(TunnelRuntimeConfiguration::fromJson(json(R"({"rawSubscription":"x"})")), JsonDecodingError);
}
