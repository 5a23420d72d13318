/*
 * Makes throwaway X.509 certificates for tests by running the openssl command line tool and
 * loading the PEM results through Qt. Construction creates two independent roots: one that trust()
 * registers, and one that signs foreign certificates. The leaf methods go through issue() with a
 * chosen validity window, except the self-signed one, which needs a single openssl call. All of
 * them share one temporary folder and the m_serial counter, which keeps the file names of
 * successive certificates apart. A failed step throws, so a returned TestCertificate has been
 * written and parsed.
 */
#include "support/TestCertificateAuthority.h"

#include "platform/TlsTrust.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimeZone>

#include <stdexcept>

namespace tarvo::test {

namespace {

// The conversion to UTC must come before the literal Z, which declares the time as UTC: 03:04:05
// on 2 January 2030 at UTC+1 gives 20300102020405Z.
QString opensslTime(const QDateTime &t)
{
    return t.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")) + QLatin1Char('Z');
}

// Replaces earlier content and treats a short write as a failure. The file is closed on return,
// before openssl gets to open it.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QSslCertificate readCertificate(const QString &path)
{
    const auto list = QSslCertificate::fromPath(path, QSsl::Pem);
    // fromPath() reports a missing or unparsable file just as an empty list, so this check turns
    // that into an exception and makes first() valid.
    if (list.isEmpty())
        throw std::runtime_error("no certificate in " + path.toStdString());
    return list.first();
}

} // namespace

TestCertificateAuthority::TestCertificateAuthority()
{
    // Checked first, because every path below is built inside this folder.
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder for the test CA");
    m_caCert = m_dir.filePath(QStringLiteral("ca.pem"));
    m_caKey = m_dir.filePath(QStringLiteral("ca.key"));
    m_foreignCert = m_dir.filePath(QStringLiteral("foreign-ca.pem"));
    m_foreignKey = m_dir.filePath(QStringLiteral("foreign-ca.key"));
    makeAuthority(QStringLiteral("TarvoTun Test Root"), m_caCert, m_caKey);
    makeAuthority(QStringLiteral("TarvoTun Unknown Root"), m_foreignCert, m_foreignKey);
    // Can be read only after makeAuthority() has written the file; trust() uses this parsed copy.
    m_ca = readCertificate(m_caCert);
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

TestCertificateAuthority &TestCertificateAuthority::shared()
{
    // Built on the first call; if the constructor throws, the next call tries again. The folder
    // goes away with the object at process exit, so certificate paths stay usable until then.
    static TestCertificateAuthority authority;
    return authority;
}

void TestCertificateAuthority::trust() const
{
    // Just the main root is registered. The foreign root is left out, so that foreignCertificate()
    // yields a chain this call does not make verifiable.
    tarvo::TlsTrust::addTrustedRoots({m_ca});
}

QByteArray TestCertificateAuthority::run(const QStringList &arguments)
{
    QProcess p;
    // openssl reports errors on standard error; merging the channels puts that text into the
    // exception below.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(m_dir.path());
    p.start(QStringLiteral("openssl"), arguments);
    // Test support only: blocking waits are fine here.
    if (!p.waitForStarted(10000))
        throw std::runtime_error("cannot start openssl");
    // Covers a timeout, a crash and a non-zero exit code alike. After a timeout, the QProcess
    // destructor kills the child while the exception unwinds.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("openssl " + arguments.join(u' ').toStdString() + " failed: "
                                 + p.readAll().toStdString());
    return p.readAll();
}

void TestCertificateAuthority::makeAuthority(const QString &name, const QString &certPath, const QString &keyPath)
{
    // The -nodes option leaves the key unencrypted, so later signing runs need no passphrase.
    // CA:TRUE together with keyCertSign is what lets a verifier accept this certificate as an
    // issuer.
    run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath, QStringLiteral("-days"),
         QStringLiteral("3650"), QStringLiteral("-subj"), QStringLiteral("/CN=") + name,
         QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
         QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
}

TestCertificate TestCertificateAuthority::serverCertificate(const QStringList &dnsNames, const QStringList &ipAddresses)
{
    const auto now = QDateTime::currentDateTimeUtc();
    // Starting a day back makes the certificate valid at once, with no dependence on the exact
    // second of issue.
    return issue(dnsNames, ipAddresses, opensslTime(now.addDays(-1)), opensslTime(now.addDays(30)));
}

TestCertificate TestCertificateAuthority::expiredCertificate(const QStringList &dnsNames, const QStringList &ipAddresses)
{
    const auto now = QDateTime::currentDateTimeUtc();
    // Both ends lie in the past but in the right order, so the window is well formed and expiry is
    // the reason for rejection.
    return issue(dnsNames, ipAddresses, opensslTime(now.addDays(-30)), opensslTime(now.addDays(-1)));
}

TestCertificate TestCertificateAuthority::notYetValidCertificate(const QStringList &dnsNames,
                                                                const QStringList &ipAddresses)
{
    const auto now = QDateTime::currentDateTimeUtc();
    // Both ends lie in the future, so the certificate is rejected for its start date and not for
    // its signer or names.
    return issue(dnsNames, ipAddresses, opensslTime(now.addDays(1)), opensslTime(now.addDays(30)));
}

TestCertificate TestCertificateAuthority::selfSignedCertificate(const QStringList &dnsNames,
                                                               const QStringList &ipAddresses)
{
    // Shares the counter with issue(), so a first self-signed certificate is self-1 and an issued
    // one after it is server-2.
    const int serial = ++m_serial;
    const QString base = QStringLiteral("self-%1").arg(serial);
    const QString key = m_dir.filePath(base + QStringLiteral(".key"));
    const QString cert = m_dir.filePath(base + QStringLiteral(".pem"));
    QStringList sans;
    for (const auto &n : dnsNames)
        sans << QStringLiteral("DNS:") + n;
    for (const auto &ip : ipAddresses)
        sans << QStringLiteral("IP:") + ip;
    // The common name falls back from the first DNS name to the first IP address and then to a
    // fixed word, so the subject is not empty even without names.
    const QString cn = !dnsNames.isEmpty() ? dnsNames.first()
                                           : (!ipAddresses.isEmpty() ? ipAddresses.first() : QStringLiteral("server"));
    QStringList args{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                     QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                     QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"),
                     QStringLiteral("30"), QStringLiteral("-subj"), QStringLiteral("/CN=") + cn,
                     QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:FALSE"),
                     QStringLiteral("-addext"), QStringLiteral("extendedKeyUsage=serverAuth")};
    // The extension is left out when there are no names, since openssl rejects an empty
    // subjectAltName. Otherwise the value looks like DNS:tarvo.test,IP:127.0.0.1.
    if (!sans.isEmpty())
        args << QStringLiteral("-addext") << QStringLiteral("subjectAltName=") + sans.join(u',');
    run(args);
    return TestCertificate{cert, key, readCertificate(cert)};
}

TestCertificate TestCertificateAuthority::foreignCertificate(const QStringList &dnsNames, const QStringList &ipAddresses)
{
    const auto now = QDateTime::currentDateTimeUtc();
    // Same window as serverCertificate(), so the signing root is the difference that matters.
    return issue(dnsNames, ipAddresses, opensslTime(now.addDays(-1)), opensslTime(now.addDays(30)), true);
}

TestCertificate TestCertificateAuthority::issue(const QStringList &dnsNames, const QStringList &ipAddresses,
                                                const QString &startDate, const QString &endDate, bool foreign)
{
    const int serial = ++m_serial;
    const QString base = QStringLiteral("server-%1").arg(serial);
    const QString key = m_dir.filePath(base + QStringLiteral(".key"));
    const QString csr = m_dir.filePath(base + QStringLiteral(".csr"));
    const QString cert = m_dir.filePath(base + QStringLiteral(".pem"));
    const QString conf = m_dir.filePath(base + QStringLiteral(".cnf"));
    // openssl ca keeps its state in a database and a serial file; separate ones for each
    // certificate mean no run depends on an earlier one.
    const QString db = m_dir.filePath(base + QStringLiteral(".index"));
    const QString serialFile = m_dir.filePath(base + QStringLiteral(".serial"));

    QStringList sans;
    for (const auto &n : dnsNames)
        sans << QStringLiteral("DNS:") + n;
    for (const auto &ip : ipAddresses)
        sans << QStringLiteral("IP:") + ip;
    const QString cn = !dnsNames.isEmpty() ? dnsNames.first()
                                           : (!ipAddresses.isEmpty() ? ipAddresses.first() : QStringLiteral("server"));

    // openssl ca expects the database to exist, and an empty file is a valid empty database.
    writeFile(db, {});
    // The file holds hexadecimal digits, and openssl wants an even number of them, hence the
    // padding to four: counter 1 gives 1001, written as 03e9.
    writeFile(serialFile, QStringLiteral("%1\n").arg(1000 + serial, 4, 16, QLatin1Char('0')).toLatin1());
    // With copy_extensions set to none, the extensions come from server_ext and not from the
    // request. The policy asks for a common name alone, which matches the subject built below.
    QByteArray config = "[ca]\ndefault_ca = test_ca\n"
                        "[test_ca]\n"
                        "database = " + db.toUtf8() + "\n"
                        "serial = " + serialFile.toUtf8() + "\n"
                        "new_certs_dir = " + m_dir.path().toUtf8() + "\n"
                        "default_md = sha256\n"
                        "policy = any_policy\n"
                        "unique_subject = no\n"
                        "copy_extensions = none\n"
                        "x509_extensions = server_ext\n"
                        "[any_policy]\ncommonName = supplied\n"
                        "[server_ext]\n"
                        "basicConstraints = critical,CA:FALSE\n"
                        "keyUsage = critical,digitalSignature,keyEncipherment\n"
                        "extendedKeyUsage = serverAuth\n";
    if (!sans.isEmpty())
        config += "subjectAltName = " + sans.join(u',').toUtf8() + "\n";
    writeFile(conf, config);

    // First step: creates the key and a signing request, which the next command reads.
    run({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), key, QStringLiteral("-out"), csr, QStringLiteral("-subj"),
         QStringLiteral("/CN=") + cn});
    // The ca command is used because it takes explicit start and end dates. Certificate and key
    // must switch together on foreign, as openssl refuses a key that does not match the issuer;
    // -batch suppresses the confirmation prompts.
    run({QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-notext"), QStringLiteral("-config"), conf,
         QStringLiteral("-cert"), foreign ? m_foreignCert : m_caCert, QStringLiteral("-keyfile"),
         foreign ? m_foreignKey : m_caKey, QStringLiteral("-in"), csr, QStringLiteral("-out"), cert,
         QStringLiteral("-startdate"), startDate, QStringLiteral("-enddate"), endDate});

    return TestCertificate{cert, key, readCertificate(cert)};
}

} // namespace tarvo::test
