#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace tarvo::test {

// A real dnsmasq (/usr/sbin/dnsmasq) answering UDP DNS on one loopback
// address of its own (127.x.y.z, picked at random unless given), with no
// upstream: it knows only the records the test adds. Stopped by the
// destructor.
//
//   DnsmasqFixture dns;
//   dns.addRecord("app.tarvo.test", "127.0.0.1");      // several per name allowed
//   dns.addCname("alias.tarvo.test", "app.tarvo.test");
//   dns.addLocalDomain("tarvo.test");                   // other names: NXDOMAIN
//   dns.start();                                        // a free port; start(53) as root
//   dns.address(); dns.port(); dns.queriesFor("app.tarvo.test");
//
// Names outside the local domains are answered REFUSED.
class DnsmasqFixture {
public:
    explicit DnsmasqFixture(QString listenAddress = {});
    ~DnsmasqFixture();
    DnsmasqFixture(const DnsmasqFixture &) = delete;
    DnsmasqFixture &operator=(const DnsmasqFixture &) = delete;

    void addRecord(const QString &name, const QString &ipv4);
    void addCname(const QString &alias, const QString &target);
    void addLocalDomain(const QString &domain);
    void addConfigLine(const QString &line);

    // Writes the config, starts dnsmasq and returns once it answers. Port 0
    // picks a free one. Throws on failure.
    void start(quint16 port = 0);
    void stop();

    QString address() const { return m_address; }
    quint16 port() const { return m_port; }

    // How many A queries for `name` reached the server (its query log).
    int queriesFor(const QString &name) const;
    // Waits (bounded) until at least `count` such queries are logged.
    bool waitForQueries(const QString &name, int count) const;
    QByteArray log() const;

    // A loopback address no other fixture of this process uses.
    static QString uniqueLoopbackAddress();

private:
    bool tryStart(quint16 port, QString *failure);
    bool answersProbe() const;

    QTemporaryDir m_dir;
    QString m_address;
    quint16 m_port = 0;
    QStringList m_lines;
    std::unique_ptr<QProcess> m_process;
};

} // namespace tarvo::test
