/*
 * Checks the nginx and certificate fixtures with real TLS handshakes on the loopback address. A
 * probe connects under a given server name, reports whether encryption came up, and on success
 * asks nginx to echo the name it received. One accepted certificate is set against a wrong name,
 * an expired certificate and a foreign one, which have to fail.
 */
#include "platform/TlsTrust.h"
#include "support/NginxFixture.h"
#include "support/TestCertificateAuthority.h"

#include <QSslSocket>

#include <gtest/gtest.h>

using namespace tarvo::test;

namespace {

// Blocking TLS probe (tests only): the handshake result and the SNI nginx saw.
struct Probe {
    bool encrypted = false;
    QList<QSslError> errors;
    QByteArray reply;
};

Probe probe(quint16 port, const QString &serverName)
{
    Probe result;
    QSslSocket socket;
    // Applied before connecting, because the handshake uses the configuration the socket has by
    // then.
    tarvo::TlsTrust::apply(socket);
    // Only records the errors; without ignoreSslErrors() the handshake fails on them.
    QObject::connect(&socket, &QSslSocket::sslErrors, [&](const QList<QSslError> &e) { result.errors = e; });
    // Connects by address, while serverName is what the certificate is checked against and what is
    // sent as SNI.
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, serverName);
    result.encrypted = socket.waitForEncrypted(10000);
    if (result.encrypted) {
        socket.write("GET /_echo/sni HTTP/1.1\r\nHost: " + serverName.toUtf8() + "\r\nConnection: close\r\n\r\n");
        // Connection: close makes nginx end the stream, which ends this loop without the 5-second
        // wait.
        while (socket.waitForReadyRead(5000))
            result.reply += socket.readAll();
    }
    return result;
}

} // namespace

// The per-run authority is trusted through the seam only; expired and
// foreign certificates are still refused, so verification stays on.
TEST(TestFixtures, NginxServesHttpsWithPerRunAuthority)
{
    auto &ca = TestCertificateAuthority::shared();
    ca.trust();
    NginxFixture nginx;
    const int good = nginx.addHttpsListener(ca.serverCertificate({QStringLiteral("tarvo.test")}, {QStringLiteral("127.0.0.1")}));
    const int expired = nginx.addHttpsListener(ca.expiredCertificate({QStringLiteral("tarvo.test")}));
    const int foreign = nginx.addHttpsListener(ca.foreignCertificate({QStringLiteral("tarvo.test")}));
    nginx.start();

    const auto ok = probe(nginx.httpsPort(good), QStringLiteral("tarvo.test"));
    ASSERT_TRUE(ok.encrypted);
    EXPECT_TRUE(ok.reply.endsWith("\r\n\r\ntarvo.test")) << ok.reply.constData();

    const auto wrongName = probe(nginx.httpsPort(good), QStringLiteral("other.test"));
    EXPECT_FALSE(wrongName.encrypted);

    for (int listener : {expired, foreign}) {
        const auto bad = probe(nginx.httpsPort(listener), QStringLiteral("tarvo.test"));
        EXPECT_FALSE(bad.encrypted) << listener;
        EXPECT_FALSE(bad.errors.isEmpty()) << listener;
    }
    // The log line can arrive after the reply, hence the wait. The accepted probe ran first, so
    // the first entry is its own.
    ASSERT_TRUE(nginx.waitForAccessLogLines(1));
    EXPECT_EQ(nginx.accessLog().first().value(QStringLiteral("sni")).toString(), QStringLiteral("tarvo.test"));
}
