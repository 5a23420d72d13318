/*
 * Runs subscription imports end to end against a local nginx, then checks the importer's URL
 * validation, error mappings, messages, clipboard reading and the record's URL text without a
 * server. The suite fixture starts one server with several TLS listeners that serve the same
 * locations under different certificates, and sends the test host name to loopback through the
 * client's process-wide resolver. Imports pass through run(), which sorts a result or a known
 * exception into an Outcome, so a test states which of the three it expects. The server is shared
 * by the whole suite, while the preferences, and with them the device id, start afresh for each
 * test.
 */
#include "app/Models/SubscriptionRecord.h"
#include "app/Services/ClipboardSubscriptionSource.h"
#include "app/Services/SubscriptionImporter.h"
#include "app/Services/SubscriptionParserError.h"
#include "support/InMemoryPreferencesStore.h"
#include "support/NginxFixture.h"
#include "support/RunTask.h"
#include "support/TestCertificateAuthority.h"
#include "TarvoMacCore/DeviceIdStore.h"
#include "TarvoMacCore/JsonTextWriter.h"
#include "TarvoMacCore/TarvoDirectGET.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTranslator>

#include <memory>
#include <optional>
#include <tuple>
#include <variant>

using namespace tarvo;
using tarvo::test::InMemoryPreferencesStore;
using Code = SubscriptionImportError::Code;

namespace {

// This name reaches the server only through the resolver installed in SetUpTestSuite; the
// listeners' certificates are issued for it and for 127.0.0.1.
constexpr char kHost[] = "sub.tarvo.test";
constexpr char kDoc[] = R"({"outbounds":[{"type":"vless","tag":"HK-01"},{"type":"vless","tag":"JP-02"}]})";

// Builds a valid one-node document of exactly `size` bytes by padding an extra string member. Head
// and tail take 51 + 2 bytes, so 8 MiB (8388608) needs 8388555 'x' characters. A size below 53
// would leave no room for padding and give a longer document than asked for.
QByteArray documentOfSize(qint64 size)
{
    QByteArray head = R"({"outbounds":[{"type":"vless","tag":"big"}],"pad":")";
    QByteArray tail = R"("})";
    QByteArray doc = head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
    return doc;
}

// Base64 in lines of 76 characters, each ended by a line feed, the last one too. The 77 bytes of
// kDoc become 104 characters, so the text is a line of 76 and a line of 28.
QString wrapped76(const QByteArray &bytes)
{
    const QByteArray b64 = bytes.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + '\n';
    return QString::fromLatin1(out);
}

// What an import gave.
struct Outcome {
    // run() fills exactly one of these three when it returns; a test that asserts on one therefore
    // also rules out the other two.
    std::optional<SubscriptionImportResult> result;
    std::optional<SubscriptionImportError> importError;
    std::optional<SubscriptionParserError> parserError;
};

// The server is static because starting it for each test would be slow and would change its ports.
// Tests must not alter it; what they may change is the per-test `prefs`.
class SubscriptionImporterE2E : public ::testing::Test {
protected:
    // Runs once before the suite's first test. Files, locations and listeners are all described
    // first, and only then is nginx started and the resolver pointed at it.
    static void SetUpTestSuite()
    {
        auto &ca = tarvo::test::TestCertificateAuthority::shared();
        ca.trust();
        nginx = std::make_unique<tarvo::test::NginxFixture>();
        nginx->writeFile("plain.json", kDoc);
        nginx->writeFile("b64.txt", wrapped76(kDoc).toLatin1());
        // The mark is a separate byte array in front of the unchanged document, so the test can
        // compare the stored body byte for byte.
        nginx->writeFile("bom.json", QByteArray("\xEF\xBB\xBF") + kDoc);
        nginx->writeFile("exact8m.json", documentOfSize(8 * 1024 * 1024));
        nginx->writeFile("over8m.json", documentOfSize(8 * 1024 * 1024 + 1));
        // A lone 0xE9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence. The quote that
        // follows is no continuation byte, so the body is not valid UTF-8 although its JSON
        // structure is complete.
        nginx->writeFile("notutf8.json", QByteArray(R"({"outbounds":[{"type":"vless","tag":"caf)") + '\xe9'
                                             + QByteArray(R"("}]})"));
        const QString doc = QString::fromLatin1(kDoc);
        // Makes a location that answers 200 with the standard document plus extra directives. The
        // document sits in single quotes in the nginx configuration, which works because it
        // contains only double quotes; a single quote or a `$` in it would change what nginx
        // reads.
        auto ret = [&](const QString &path, const QString &extra) {
            return QStringLiteral("location = %1 { default_type application/json; %2 return 200 '%3'; }\n")
                .arg(path, extra, doc);
        };
        QString s;
        s += QStringLiteral("location = /s401 { return 401 'token gone'; }\n");
        // The 403 bodies decide the error: the first two speak of expiry, the next two of a
        // device, in English and Chinese. /s403-both has words of both kinds and pins down that
        // expiry is tested first.
        s += QStringLiteral("location = /s403-expired { return 403 '账户已到期'; }\n");
        s += QStringLiteral("location = /s403-stale { return 403 '订阅已过期'; }\n");
        s += QStringLiteral("location = /s403-device { return 403 'Device limit reached'; }\n");
        s += QStringLiteral("location = /s403-bound { return 403 '已绑定其他设备'; }\n");
        s += QStringLiteral("location = /s403-both { return 403 'device binding expired'; }\n");
        s += QStringLiteral("location = /s403-other { return 403 'forbidden'; }\n");
        // error_page replaces the body with the file but keeps the status 403, so this reply has
        // both a bad status and bad UTF-8 and shows which check comes first.
        s += QStringLiteral("location = /s403-bin { error_page 403 /notutf8.json; return 403; }\n");
        s += QStringLiteral("location = /s429 { return 429 'slow down'; }\n");
        s += QStringLiteral("location = /s500 { return 500 'oops'; }\n");
        // Two hops with different redirect statuses, 302 and then 301, before the document. /loop
        // points at itself, so only the client's own redirect limit can end it.
        s += QStringLiteral("location = /r1 { return 302 /r2; }\n");
        s += QStringLiteral("location = /r2 { return 301 /plain.json; }\n");
        s += QStringLiteral("location = /loop { return 302 /loop; }\n");
        // Well-formed JSON with an outbound, but of a type that yields no node; this separates
        // "nothing usable" from "not JSON".
        s += QStringLiteral("location = /nonodes { return 200 '{\"outbounds\":[{\"type\":\"direct\",\"tag\":\"d\"}]}'; }\n");
        // nginx expands the two variables when it answers, so the node's name becomes "<user
        // agent>|<device id>". The test can then read the request headers it sent out of the
        // parsed result.
        s += QStringLiteral("location = /whoami { default_type application/json; return 200 "
                            "'{\"outbounds\":[{\"type\":\"vless\",\"tag\":\"$http_user_agent|$http_x_device_id\"}]}'; }\n");
        // The expiry value is cut to ten characters and surrounding spaces do not count: the
        // timestamp becomes "2025-06-30", and "never expires" becomes "never expi", since the text
        // is not checked for being a date.
        s += ret("/expiry", "add_header X-Account-Expire ' 2025-06-30T23:59:59+08:00 ';");
        s += ret("/expiry-text", "add_header X-Account-Expire 'never expires';");
        // These locations cover the two header names a verify code may arrive in. The first name
        // wins when it has a value, even a wrong one; the second counts only when the first is
        // blank or absent. nginx adds such headers only to certain statuses, 200 among them, which
        // is what these locations return.
        s += ret("/v-upper", "add_header X-Subscription-Verify '  ABC123  ';");
        s += ret("/v-wrong-alt-right",
                 "add_header X-Subscription-Verify 'nope'; add_header http_verify_code 'abc123';");
        s += ret("/v-blank-alt-right",
                 "add_header X-Subscription-Verify ' '; add_header http_verify_code 'ABC123';");
        s += ret("/v-alt-only", "add_header http_verify_code 'abc123';");
        // One character longer than the right code, so a comparison of the beginning alone would
        // wrongly accept it.
        s += ret("/v-wrong", "add_header X-Subscription-Verify 'abc1234';");
        s += ret("/v-none", "");
        s += ret("/v-blank", "add_header X-Subscription-Verify ' '; add_header http_verify_code '  ';");
        s += QStringLiteral("location = /v-right-nonodes { add_header X-Subscription-Verify 'abc123'; "
                            "return 200 '{}'; }\n");
        nginx->setServerText(s);
        // Each call returns the listener's index, which httpsPort() later turns into a port. The
        // locations are the same on all five, so a different outcome can only come from the
        // certificate.
        listener = nginx->addHttpsListener(ca.serverCertificate({kHost}, {"127.0.0.1"}));
        expired = nginx->addHttpsListener(ca.expiredCertificate({kHost}, {"127.0.0.1"}));
        notYetValid = nginx->addHttpsListener(ca.notYetValidCertificate({kHost}, {"127.0.0.1"}));
        selfSigned = nginx->addHttpsListener(ca.selfSignedCertificate({kHost}, {"127.0.0.1"}));
        unknownRoot = nginx->addHttpsListener(ca.foreignCertificate({kHost}, {"127.0.0.1"}));
        nginx->start();
        // Stands in for DNS: the test name gives loopback and other names give no address, which
        // the importer must report as serverNotFound. The lambda captures nothing, so the
        // coroutine does not depend on the lambda object staying alive.
        TarvoDirectGET::setHostResolver([](const QString &host) -> QCoro::Task<std::optional<QString>> {
            if (host == QLatin1String(kHost))
                co_return QStringLiteral("127.0.0.1");
            co_return std::nullopt;
        });
    }

    // The resolver is shared by the whole process, so it is cleared for the tests that run after
    // this suite. Resetting the pointer here destroys the server now instead of during static
    // destruction at exit.
    static void TearDownTestSuite()
    {
        TarvoDirectGET::setHostResolver({});
        nginx.reset();
    }

    // The default argument is evaluated at each call, so it gives the index assigned in
    // SetUpTestSuite and not the initial 0. The path is inserted last, so a percent sign in it is
    // not taken for a placeholder by a later arg().
    static QUrl https(const QString &path, int on = listener)
    {
        return QUrl(QStringLiteral("https://%1:%2%3").arg(kHost).arg(nginx->httpsPort(on)).arg(path));
    }

    // Each call builds a new importer on the same `prefs`, so only what is stored there carries
    // over between imports of one test. Callers that pass a QUrl rely on its implicit conversion
    // and bypass validateURL(). An empty `verifySetting` turns the verify check off.
    Outcome run(const TarvoDirectGETURL &url, const QString &verifySetting = {})
    {
        SubscriptionImporter importer(prefs, SubscriptionParser::standard(), verifySetting, QStringLiteral("2.5.1"));
        Outcome out;
        try {
            // importFromURL() is a coroutine; runTask() drives it to its end so that its
            // exceptions arrive here as ordinary ones. An exception of another type is not caught
            // and fails the test.
            out.result = tarvo::test::runTask(importer.importFromURL(url), std::chrono::seconds(60));
        } catch (const SubscriptionImportError &e) {
            out.importError = e;
        } catch (const SubscriptionParserError &e) {
            out.parserError = e;
        }
        return out;
    }

    static inline std::unique_ptr<tarvo::test::NginxFixture> nginx;
    static inline int listener = 0;
    static inline int expired = 0;
    static inline int notYetValid = 0;
    static inline int selfSigned = 0;
    static inline int unknownRoot = 0;
    // Not static: the framework creates a new fixture object for each test, so each one starts
    // without a stored device id.
    InMemoryPreferencesStore prefs;
};

QStringList names(const SubscriptionImportResult &r)
{
    QStringList out;
    for (const auto &n : r.nodes)
        out << n.name;
    return out;
}

} // namespace

TEST_F(SubscriptionImporterE2E, AcceptedDocuments)
{
    const QStringList two{"HK-01", "JP-02"};
    struct Case {
        const char *path;
        QStringList nodes;
        std::optional<QString> expiry;
    };
    // /b64.txt must give the same nodes as the plain file, and /exact8m.json shows that the size
    // limit is inclusive; its counterpart, one byte larger, is among the rejected replies.
    const QList<Case> cases = {
        {"/plain.json", two, std::nullopt},
        {"/b64.txt", two, std::nullopt},
        {"/exact8m.json", {"big"}, std::nullopt},
        {"/r1", two, std::nullopt},
        {"/expiry", two, QStringLiteral("2025-06-30")},
        {"/expiry-text", two, QStringLiteral("never expi")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const QUrl url = https(c.path);
        const Outcome out = run(url);
        // On failure the message tells the two error kinds apart, since only the import error has
        // a text to print here. Being an ASSERT, it also keeps the lines below from reading an
        // empty optional.
        ASSERT_TRUE(out.result) << (out.importError ? out.importError->what() : "parser error");
        EXPECT_EQ(out.result->sourceURL, url); // the requested URL, also after redirects
        EXPECT_EQ(names(*out.result), c.nodes);
        EXPECT_EQ(out.result->accountExpire, c.expiry);
    }
    // The raw content is the body unchanged, Base64 and line feeds included.
    const Outcome b64 = run(https("/b64.txt"));
    ASSERT_TRUE(b64.result);
    // The comparison is with the wrapped text, not the decoded JSON: decoding serves the parser
    // only and must not leak into what is stored.
    EXPECT_EQ(b64.result->rawContent, wrapped76(kDoc).toLatin1());
    // Plain HTTP works the same way.
    const Outcome plain = run(QUrl(QStringLiteral("http://127.0.0.1:%1/plain.json").arg(nginx->httpPort())));
    ASSERT_TRUE(plain.result);
    EXPECT_EQ(plain.result->rawContent, QByteArray(kDoc));
}

TEST_F(SubscriptionImporterE2E, ALeadingByteOrderMarkReachesTheParserAndTheRecord)
{
    // The parser's rule (one byte order mark before the text is skipped) is
    // the only one: the body is stored as it came.
    const Outcome out = run(https("/bom.json"));
    ASSERT_TRUE(out.result);
    EXPECT_EQ(names(*out.result), (QStringList{"HK-01", "JP-02"}));
    EXPECT_EQ(out.result->rawContent, "\xEF\xBB\xBF" + QByteArray(kDoc));
}

TEST_F(SubscriptionImporterE2E, RejectedReplies)
{
    struct Case {
        const char *path;
        SubscriptionImportError error;
    };
    // Each entry must end as an import error, not a parser error. serverError() carries its status
    // and takes part in the comparison, so 403, 404 and 500 are told apart.
    const QList<Case> cases = {
        {"/s401", SubscriptionImportError(Code::tokenInvalid)},
        {"/s403-expired", SubscriptionImportError(Code::accountExpired)},
        {"/s403-stale", SubscriptionImportError(Code::accountExpired)},
        {"/s403-device", SubscriptionImportError(Code::deviceMismatch)},
        {"/s403-bound", SubscriptionImportError(Code::deviceMismatch)},
        {"/s403-both", SubscriptionImportError(Code::accountExpired)},
        {"/s403-other", SubscriptionImportError::serverError(403)},
        {"/s403-bin", SubscriptionImportError(Code::invalidResponse)}, // UTF-8 is checked before the status
        {"/s429", SubscriptionImportError(Code::rateLimited)},
        {"/s500", SubscriptionImportError::serverError(500)},
        {"/missing.json", SubscriptionImportError::serverError(404)},
        {"/notutf8.json", SubscriptionImportError(Code::invalidResponse)},
        {"/over8m.json", SubscriptionImportError(Code::invalidResponse)},
        {"/loop", SubscriptionImportError(Code::networkFailure)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const Outcome out = run(https(c.path));
        ASSERT_TRUE(out.importError);
        EXPECT_EQ(*out.importError, c.error) << out.importError->what();
    }
    // The mapping above compares error values; this checks the text a user sees, with the status
    // filled in.
    const Outcome forbidden = run(https("/s403-other"));
    ASSERT_TRUE(forbidden.importError);
    EXPECT_EQ(forbidden.importError->localizedDescription(), "Subscription server returned status code: 403.");

    // A document without usable outbounds is the parser's error, unchanged.
    const Outcome empty = run(https("/nonodes"));
    // The importer lets the parser's exception through without wrapping it, so it lands in
    // parserError.
    ASSERT_TRUE(empty.parserError);
    EXPECT_EQ(*empty.parserError, SubscriptionParserError::unsupportedFormat());
}

TEST_F(SubscriptionImporterE2E, VerifyHeader)
{
    struct Case {
        const char *path;
        QString setting;
        std::optional<Code> error; // nothing: accepted
    };
    // Both sides are normalised before they are compared: the header "  ABC123  " and the setting
    // " ABC123\n" each become "abc123". With a blank setting the check is skipped, so even the
    // wrong header of /v-wrong is accepted.
    const QList<Case> cases = {
        {"/v-upper", "abc123", std::nullopt},
        {"/v-upper", " ABC123\n", std::nullopt}, // the setting is trimmed and lower-cased too
        {"/v-wrong-alt-right", "abc123", Code::verifyCodeMismatch},
        {"/v-blank-alt-right", "abc123", std::nullopt},
        {"/v-alt-only", "abc123", std::nullopt},
        {"/v-wrong", "abc123", Code::verifyCodeMismatch},
        {"/v-none", "abc123", Code::missingVerifyCode},
        {"/v-blank", "abc123", Code::missingVerifyCode}, // blank values count as absent
        {"/v-none", "", std::nullopt},
        {"/v-none", "  \t", std::nullopt},
        {"/v-wrong", "", std::nullopt},
        // A bad status is reported before the verify check.
        {"/s429", "abc123", Code::rateLimited},
    };
    for (const auto &c : cases) {
        // Paths repeat in the table with different settings, so the trace needs both to name the
        // failing case.
        SCOPED_TRACE(std::string(c.path) + " / " + c.setting.toStdString());
        const Outcome out = run(https(c.path), c.setting);
        if (c.error) {
            ASSERT_TRUE(out.importError);
            EXPECT_EQ(out.importError->code(), *c.error);
        } else {
            EXPECT_TRUE(out.result);
        }
    }
    // The check passes before the parser runs: a verified reply without
    // nodes fails in the parser.
    const Outcome parsed = run(https("/v-right-nonodes"), "abc123");
    // "{}" has no nodes, and the code is right, so reaching the parser's error proves that
    // verification did not stop the import. Together with the /s429 case this fixes the order:
    // status, verify code, parser.
    ASSERT_TRUE(parsed.parserError);
    EXPECT_EQ(*parsed.parserError, SubscriptionParserError::unsupportedFormat());
    EXPECT_EQ(SubscriptionImportError(Code::verifyCodeMismatch).localizedDescription(),
              QStringLiteral("此订阅与当前应用不匹配"));
}

TEST_F(SubscriptionImporterE2E, SendsUserAgentAndDeviceId)
{
    // `prefs` is empty at this point, so this import has to create the device id, send it and
    // store it.
    const Outcome first = run(https("/whoami"));
    ASSERT_TRUE(first.result);
    const QString id = prefs.string("tarvo.device_id").value_or(QString());
    EXPECT_TRUE(DeviceIdStore::isValid(id));
    // The echoed name ties the three together: the version given to the importer, the id sent in
    // the header and the id found in the preferences must agree.
    EXPECT_EQ(names(*first.result), QStringList{"tarvx/2.5.1|" + id});
    // The same id on the next import.
    const Outcome second = run(https("/whoami"));
    ASSERT_TRUE(second.result);
    EXPECT_EQ(names(*second.result), names(*first.result));

    // With an empty version the agent still has a version part, "0", instead of ending in a bare
    // slash.
    SubscriptionImporter unversioned(prefs, SubscriptionParser::standard(), {}, {});
    EXPECT_EQ(unversioned.userAgent(), "tarvx/0");
}

TEST_F(SubscriptionImporterE2E, TransportFailures)
{
    // A port nobody listens on.
    QTcpServer probe;
    // Port 0 lets the system choose a free port. Its number has to be read before close(), because
    // a server that is not listening reports 0.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closed = probe.serverPort();
    probe.close();
    const Outcome refused = run(QUrl(QStringLiteral("https://127.0.0.1:%1/x").arg(closed)));
    ASSERT_TRUE(refused.importError);
    EXPECT_EQ(refused.importError->code(), Code::networkFailure);

    // The port is a live one, so the failure can only come from the name, for which the resolver
    // has no address.
    const Outcome unknown = run(QUrl(QStringLiteral("https://nowhere.tarvo.test:%1/x").arg(nginx->httpsPort(listener))));
    ASSERT_TRUE(unknown.importError);
    EXPECT_EQ(unknown.importError->code(), Code::serverNotFound);

    // A refused certificate says why: a time problem gets the "check the
    // system date and time" message, any other one the TLS message.
    const QList<std::pair<int, Code>> certificates = {
        {expired, Code::certificateTimeInvalid},
        {notYetValid, Code::certificateTimeInvalid},
        {selfSigned, Code::secureConnectionFailed},
        {unknownRoot, Code::secureConnectionFailed},
    };
    for (const auto &[on, code] : certificates) {
        SCOPED_TRACE(on);
        // Same host and path for each listener; only the certificate differs.
        const Outcome out = run(https("/plain.json", on));
        ASSERT_TRUE(out.importError);
        EXPECT_EQ(out.importError->code(), code) << out.importError->what();
    }
    // A TLS failure that is not about the certificate stays a network failure.
    const Outcome plainPort = run(QUrl(QStringLiteral("https://127.0.0.1:%1/plain.json").arg(nginx->httpPort())));
    ASSERT_TRUE(plainPort.importError);
    EXPECT_EQ(plainPort.importError->code(), Code::networkFailure);
}

// The server sees the path and query as the user wrote them, on the first
// import and on a refresh from the stored record after a reload.
TEST_F(SubscriptionImporterE2E, TheURLAsGivenSurvivesStoreReloadAndRefresh)
{
    // Put together without arg(), which would read "%2E" as a placeholder.
    const QString given = QStringLiteral("https://") + QLatin1String(kHost) + QLatin1Char(':')
        + QString::number(nginx->httpsPort(listener)) + QStringLiteral("/plain%2Ejson?sig=%2b%2F%41&t=%7e");
    // The escapes are ones QUrl would rewrite: `%2E`, `%41` and `%7e` stand for plain characters
    // and `%2b` has a lower-case digit. nginx decodes the path for its lookup, so the request
    // still finds plain.json, while its log keeps the raw line.
    const QString requestLine = QStringLiteral("GET /plain%2Ejson?sig=%2b%2F%41&t=%7e HTTP/1.1");
    // The log is shared by the whole suite, so the search later starts after the entries that are
    // already there.
    const int before = int(nginx->accessLog().size());
    // The trailing space and line feed are trimmed; everything between must stay as typed.
    const Outcome first = run(SubscriptionImporter::validateURL(given + QStringLiteral(" \n")));
    ASSERT_TRUE(first.result);
    EXPECT_EQ(first.result->sourceURLText, given);

    SubscriptionRecord record;
    record.sourceURL = first.result->sourceURL;
    record.sourceURLText = first.result->sourceURLText;
    record.rawContent = CompactText(first.result->rawContent);
    record.nodes = first.result->nodes;
    JsonTextWriter writer;
    record.writeJson(writer);
    const QByteArray stored = writer.take();
    // Looks for the URL in the raw JSON bytes, so a writer that escaped the slashes or re-encoded
    // the percent signs would fail here even if reading it back undid the change.
    EXPECT_TRUE(stored.contains(given.toUtf8())) << stored.constData();
    const SubscriptionRecord reloaded = SubscriptionRecord::fromJson(QJsonDocument::fromJson(stored).object());
    EXPECT_EQ(reloaded, record);
    // The record has a second way out, toJson(), which must keep the text just as writeJson()
    // does.
    EXPECT_EQ(SubscriptionRecord::fromJson(record.toJson()).sourceURLString(), given);

    // A refresh sends the stored text through validateURL() again, as the first import did;
    // passing `sourceURL` instead would send QUrl's spelling.
    const Outcome refreshed = run(SubscriptionImporter::validateURL(reloaded.sourceURLString()));
    ASSERT_TRUE(refreshed.result);
    // Both requests, found by their line (the path is this test's own).
    const QList<QJsonObject> seen = nginx->waitForRequests(before, QStringLiteral("GET /plain%2Ejson"), 2);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen.at(0).value(QStringLiteral("request")).toString(), requestLine);
    EXPECT_EQ(seen.at(1).value(QStringLiteral("request")).toString(), requestLine);
}

TEST(SubscriptionImporter, ValidateURL)
{
    struct Case {
        QString text;
        bool valid;
    };
    const QList<Case> cases = {
        {" \n https://sub.example.com/sub/abc?token=1 \r\n", true},
        {"HTTPS://sub.example.com/x", true},
        {"http://10.0.0.1:8080/s", true},
        {"https:///nohost", true}, // the client rejects it later
        {"ftp://sub.example.com/x", false},
        {"sub.example.com/x", false},
        {"", false},
        {"   ", false},
        {"https://sub example.com/x", false},
        // Numeric hosts other than a plain dotted quad, which parsers read
        // in different ways.
        {"http://0x7f.1/s", false},
        {"http://010.0.0.1/s", false},
        {"http://127.1/s", false},
        {"http://2130706433/s", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        if (c.valid) {
            EXPECT_NO_THROW(SubscriptionImporter::validateURL(c.text));
        } else {
            // Written out instead of using EXPECT_THROW because the error's code matters too, not
            // just its type.
            try {
                SubscriptionImporter::validateURL(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const SubscriptionImportError &e) {
                EXPECT_EQ(e.code(), Code::invalidURL);
            }
        }
    }
    const TarvoDirectGETURL url = SubscriptionImporter::validateURL(" https://A.example/s%7e?t=%2f\n");
    // One value holds two forms: text() is the trimmed input, while url() has the lower-case host,
    // `%7e` turned into `~` and `%2f` into `%2F`.
    EXPECT_EQ(url.text(), QStringLiteral("https://A.example/s%7e?t=%2f"));
    EXPECT_EQ(url.url(), QUrl("https://a.example/s~?t=%2F"));
}

TEST(SubscriptionImporter, HttpStatusMapping)
{
    struct Case {
        qint64 status;
        QString body;
        SubscriptionImportError error;
    };
    // The body matters only for 403: "expired" in a 401 or 404 changes nothing. Within 403 the
    // match ignores case and needs just "expire", and either Chinese device phrase is enough by
    // itself. Other statuses, including 199 and 302, become a server error with their number.
    const QList<Case> cases = {
        {401, "account expired", SubscriptionImportError(Code::tokenInvalid)},
        {429, "", SubscriptionImportError(Code::rateLimited)},
        {403, "EXPIRE soon", SubscriptionImportError(Code::accountExpired)},
        {403, QStringLiteral("不匹配"), SubscriptionImportError(Code::deviceMismatch)},
        {403, QStringLiteral("设备"), SubscriptionImportError(Code::deviceMismatch)},
        {403, "", SubscriptionImportError::serverError(403)},
        {404, "expired", SubscriptionImportError::serverError(404)},
        {302, "", SubscriptionImportError::serverError(302)},
        {199, "", SubscriptionImportError::serverError(199)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(SubscriptionImporter::mapHTTPError(c.status, c.body), c.error);
    }
}

TEST(SubscriptionImporter, UrlErrorMapping)
{
    // Codes with a more helpful message are listed beside ones that end as networkFailure. Note
    // that -1201 and -1204 lie inside the range -1200 to -1206 but map to the certificate time
    // error, so the range cannot be treated as one.
    const QList<std::pair<int, Code>> cases = {
        {-1003, Code::serverNotFound},        {-1006, Code::serverNotFound},
        {-1001, Code::timedOut},              {-1009, Code::noInternet},
        {-1005, Code::noInternet},            {-1018, Code::noInternet},
        {-1201, Code::certificateTimeInvalid}, {-1204, Code::certificateTimeInvalid},
        {-1200, Code::secureConnectionFailed}, {-1202, Code::secureConnectionFailed},
        {-1203, Code::secureConnectionFailed}, {-1205, Code::secureConnectionFailed},
        {-1206, Code::secureConnectionFailed}, {-1004, Code::networkFailure},
        {-1011, Code::networkFailure},        {-1103, Code::networkFailure},
        {-999, Code::networkFailure},
    };
    for (const auto &[url, code] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(SubscriptionImporter::map(url).code(), code);
    }
    // The client's own errors through their URL codes.
    const QList<std::pair<TarvoDirectGETError::Code, Code>> client = {
        {TarvoDirectGETError::invalidURL, Code::networkFailure},
        {TarvoDirectGETError::dnsFailed, Code::serverNotFound},
        {TarvoDirectGETError::timedOut, Code::timedOut},
        {TarvoDirectGETError::cannotConnect, Code::networkFailure},
        {TarvoDirectGETError::invalidHTTP, Code::networkFailure},
        {TarvoDirectGETError::tooManyRedirects, Code::networkFailure},
    };
    // Goes the way a real failure does, from the client's error to its URL code and then to the
    // importer's code, so a change in either table shows up here.
    for (const auto &[error, code] : client) {
        SCOPED_TRACE(static_cast<int>(error));
        EXPECT_EQ(SubscriptionImporter::map(static_cast<int>(TarvoDirectGETError(error).urlError())).code(), code);
    }
}

namespace {

// Answers every lookup with a marked text and remembers what was asked.
class RecordingTranslator final : public QTranslator {
public:
    struct Lookup {
        QString context;
        QString key;
        QString comment;
    };

    // Overrides a const method, which is why `lookups` is mutable. The angle brackets mark text
    // that came through the translator; the plural count is ignored.
    QString translate(const char *context, const char *sourceText, const char *disambiguation, int) const override
    {
        lookups.append({QString::fromUtf8(context), QString::fromUtf8(sourceText), QString::fromUtf8(disambiguation)});
        return QStringLiteral("<") + QString::fromUtf8(sourceText) + QStringLiteral(">");
    }
    // A QTranslator that has loaded nothing reports itself empty, and installTranslator() returns
    // false for an empty one, which would fail the assertion in the test below.
    bool isEmpty() const override { return false; }

    mutable QList<Lookup> lookups;
};

} // namespace

TEST(SubscriptionImportError, MessagesAreLookedUpByTheirTextWithAComment)
{
    struct Case {
        SubscriptionImportError error;
        const char *key;
        const char *comment;
        // Null means that the text shown equals the key; only the server error differs, because
        // its `%d` is replaced.
        const char *shown; // without a translation
    };
    const QList<Case> cases = {
        {SubscriptionImportError::serverError(502), "Subscription server returned status code: %d.",
         "HTTP status error", "Subscription server returned status code: 502."},
        {SubscriptionImportError(Code::invalidURL), "Please enter a valid HTTP or HTTPS subscription URL.",
         "Invalid URL", nullptr},
        {SubscriptionImportError(Code::emptyClipboard), "No subscription URL found in the clipboard.",
         "Empty clipboard", nullptr},
        {SubscriptionImportError(Code::unsupportedClipboard), "Clipboard content is not a valid subscription URL.",
         "Unsupported clipboard", nullptr},
        {SubscriptionImportError(Code::serverNotFound),
         "Subscription server not found. Check the domain or IP in the URL.", "Server not found", nullptr},
        {SubscriptionImportError(Code::timedOut), "Subscription request timed out. Please try again later.",
         "Timeout", nullptr},
        {SubscriptionImportError(Code::noInternet), "Network is unavailable. Please check your system connection.",
         "No internet", nullptr},
        {SubscriptionImportError(Code::secureConnectionFailed),
         "Secure connection to the subscription server failed. Check HTTPS settings.", "TLS error", nullptr},
        {SubscriptionImportError(Code::certificateTimeInvalid),
         "TLS certificate time validation failed. Check that the system date and time are correct.",
         "Certificate time error", nullptr},
        {SubscriptionImportError(Code::invalidResponse), "Subscription server returned invalid content.",
         "Invalid response", nullptr},
        {SubscriptionImportError(Code::tokenInvalid), "Subscription link is invalid. Please get a new one.",
         "Token invalid", nullptr},
        {SubscriptionImportError(Code::accountExpired), "Account expired. Please renew.", "Account expired",
         nullptr},
        {SubscriptionImportError(Code::deviceMismatch), "Device mismatch. Reset the account and subscribe again.",
         "Device mismatch", nullptr},
        {SubscriptionImportError(Code::rateLimited), "Refreshing too frequently. Please try again later.",
         "Rate limited", nullptr},
        {SubscriptionImportError(Code::networkFailure), "Failed to fetch subscription. Please try again later.",
         "Network failure", nullptr},
        {SubscriptionImportError(Code::missingVerifyCode), "Subscription source verification missing",
         "Verify missing", nullptr},
        {SubscriptionImportError(Code::verifyCodeMismatch), "此订阅与当前应用不匹配",
         "Subscription verify mismatch", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.error.localizedDescription(), QString::fromUtf8(c.shown ? c.shown : c.key));
        // what() stays the untranslated key with `%d` still in it, whatever the user is shown.
        EXPECT_STREQ(c.error.what(), c.key);
    }

    // With a translation: one lookup under the message text and its
    // comment, the status filled in afterwards.
    RecordingTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        // Clearing leaves just this message's lookup in the list, so both the count and index 0
        // below refer to it.
        translator.lookups.clear();
        const QString text = c.error.localizedDescription();
        ASSERT_EQ(translator.lookups.size(), 1);
        EXPECT_EQ(translator.lookups[0].context.toStdString(), "Tarvo");
        EXPECT_EQ(translator.lookups[0].key.toStdString(), c.key);
        EXPECT_EQ(translator.lookups[0].comment.toStdString(), c.comment);
        const QString key = QString::fromUtf8(c.key);
        // The status must go in after the lookup. With 502 already in the text, the key would not
        // match any translation entry; here the key holds `%d` and the result reads "<Subscription
        // server returned status code: 502.>".
        EXPECT_EQ(text, QStringLiteral("<") + (c.error.code() == Code::serverError ? QString(key).replace("%d", "502") : key)
                            + QStringLiteral(">"));
    }
    const QList<std::tuple<SubscriptionParserError, const char *, const char *>> parser = {
        {SubscriptionParserError::unsupportedFormat(), "Subscription must be sing-box JSON (optionally Base64-encoded).",
         "Unsupported subscription format"},
        {SubscriptionParserError::emptyResult(), "No available nodes in the subscription.", "Empty subscription result"},
    };
    for (const auto &[error, key, comment] : parser) {
        SCOPED_TRACE(key);
        translator.lookups.clear();
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("<") + QString::fromUtf8(key) + QStringLiteral(">"));
        ASSERT_EQ(translator.lookups.size(), 1);
        EXPECT_EQ(translator.lookups[0].key.toStdString(), key);
        EXPECT_EQ(translator.lookups[0].comment.toStdString(), comment);
    }
    // Removed while the local object still exists, and so that later tests in this process get
    // untranslated messages again.
    QCoreApplication::removeTranslator(&translator);
}

namespace {

// Gives the source a fixed text in place of the system clipboard; nullopt stands for a clipboard
// that holds no text.
class FixedClipboard final : public ClipboardTextSource {
public:
    explicit FixedClipboard(std::optional<QString> text) : m_text(std::move(text)) {}
    std::optional<QString> plainText() const override { return m_text; }

private:
    std::optional<QString> m_text;
};

} // namespace

TEST(ClipboardSubscriptionSource, ReadsTrimmedText)
{
    struct Case {
        std::optional<QString> clipboard;
        std::optional<QString> read; // nothing: emptyClipboard
    };
    // No text, empty text and blank text all end in the same error. "not a url" is returned as it
    // is, because this step only trims; judging the URL is left to validateURL().
    const QList<Case> cases = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" \n\t ", std::nullopt},
        {"  https://sub.example.com/s \n", "https://sub.example.com/s"},
        {"not a url", "not a url"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.clipboard.value_or("<none>").toStdString());
        FixedClipboard clipboard(c.clipboard);
        ClipboardSubscriptionSource source(clipboard);
        if (c.read) {
            EXPECT_EQ(source.readURLString(), *c.read);
        } else {
            try {
                source.readURLString();
                ADD_FAILURE() << "read something";
            } catch (const SubscriptionImportError &e) {
                EXPECT_EQ(e.code(), Code::emptyClipboard);
            }
        }
    }
}

// The record keeps the URL text beside QUrl's form: stored and compared as
// written, read from files written either way, and never stale.
TEST(SubscriptionRecordURL, TextAsGivenIsStoredComparedAndNeverStale)
{
    // `%7E` and `%2f` are spelled in ways QUrl changes, so the text as given and QUrl's text
    // differ and the checks can tell which one was used.
    const QString given = QStringLiteral("https://sub.example/s%7E?t=%2f");
    SubscriptionRecord record;
    record.sourceURL = QUrl(given);
    record.sourceURLText = given;
    EXPECT_EQ(record.sourceURLString(), given);
    EXPECT_EQ(record.toJson().value(QStringLiteral("sourceURL")).toString(), given);

    // The same URL in QUrl's own spelling is another request.
    SubscriptionRecord normalised = record;
    // Without a text, sourceURLString() falls back to QUrl's form. Both records hold an equal
    // `sourceURL`, so the inequality below comes from the text alone.
    normalised.sourceURLText.clear();
    EXPECT_EQ(normalised.sourceURLString(), QStringLiteral("https://sub.example/s~?t=%2F"));
    EXPECT_FALSE(normalised == record);

    // Files written with QUrl's text read as that text.
    const SubscriptionRecord old = SubscriptionRecord::fromJson(normalised.toJson());
    EXPECT_EQ(old.sourceURLString(), QStringLiteral("https://sub.example/s~?t=%2F"));
    EXPECT_EQ(old.sourceURL, record.sourceURL);

    // A URL replaced without its text: the old text no longer spells it.
    SubscriptionRecord moved = record;
    moved.sourceURL = QUrl(QStringLiteral("https://other.example/x"));
    // The kept text is used only while it still parses to `sourceURL`, so code that sets just the
    // URL cannot make a later refresh go to the old address.
    EXPECT_EQ(moved.sourceURLString(), QStringLiteral("https://other.example/x"));
}
