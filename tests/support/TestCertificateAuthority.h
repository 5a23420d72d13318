#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace tarvo::test {

// A certificate and its private key as PEM files in the authority's folder.
struct TestCertificate {
    QString certificatePath;
    QString keyPath;
    QSslCertificate certificate;
};

// A certificate authority made for one test run with the `openssl` command
// line tool, in its own temporary folder (removed with the object). Keys are
// EC P-256 so that generating them is quick.
//
//   auto &ca = TestCertificateAuthority::shared();   // one per test process
//   ca.trust();                                      // product TLS accepts it
//   auto cert = ca.serverCertificate({"tarvo.test"}, {"127.0.0.1"});
//   auto old  = ca.expiredCertificate({"tarvo.test"}, {"127.0.0.1"});
//   auto alien = ca.foreignCertificate({"tarvo.test"}, {"127.0.0.1"});
//   auto early = ca.notYetValidCertificate({"tarvo.test"}, {"127.0.0.1"});
//   auto own = ca.selfSignedCertificate({"tarvo.test"}, {"127.0.0.1"});
//
// Every failure of the tool throws std::runtime_error with its output.
class TestCertificateAuthority {
public:
    TestCertificateAuthority();
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority &) = delete;
    TestCertificateAuthority &operator=(const TestCertificateAuthority &) = delete;

    // The authority of this test process, made on first use.
    static TestCertificateAuthority &shared();

    QString caCertificatePath() const { return m_caCert; }
    QSslCertificate caCertificate() const { return m_ca; }
    QString folder() const { return m_dir.path(); }

    // Adds this authority's root to the roots product TLS trusts
    // (tarvo::TlsTrust); verification stays on.
    void trust() const;

    // A server certificate signed by this authority with the given subject
    // alternative names (DNS names and IP addresses), valid from yesterday
    // for 30 days.
    TestCertificate serverCertificate(const QStringList &dnsNames, const QStringList &ipAddresses = {});
    // The same, but its validity ended yesterday.
    TestCertificate expiredCertificate(const QStringList &dnsNames, const QStringList &ipAddresses = {});
    // The same, but its validity begins tomorrow.
    TestCertificate notYetValidCertificate(const QStringList &dnsNames, const QStringList &ipAddresses = {});
    // The same names, signed by another authority that nobody trusts.
    TestCertificate foreignCertificate(const QStringList &dnsNames, const QStringList &ipAddresses = {});
    // The same names, signed by its own key (valid from yesterday for 30 days).
    TestCertificate selfSignedCertificate(const QStringList &dnsNames, const QStringList &ipAddresses = {});

    // Issues with explicit validity (openssl "YYYYMMDDHHMMSSZ" times).
    TestCertificate issue(const QStringList &dnsNames, const QStringList &ipAddresses,
                          const QString &startDate, const QString &endDate, bool foreign = false);

private:
    void makeAuthority(const QString &name, const QString &certPath, const QString &keyPath);
    QByteArray run(const QStringList &arguments);

    QTemporaryDir m_dir;
    QString m_caCert;
    QString m_caKey;
    QString m_foreignCert;
    QString m_foreignKey;
    QSslCertificate m_ca;
    int m_serial = 0;
};

} // namespace tarvo::test
