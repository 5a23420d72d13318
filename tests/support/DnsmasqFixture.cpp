/*
 * Runs a dnsmasq process for a test on its own loopback address. The add methods only collect
 * config lines, which are written out when start() runs, so they must be called before it. Startup
 * counts as done once a DNS query for a probe name gets a reply. Query counts come from the log
 * file that dnsmasq writes, read afresh on each call.
 */
#include "support/DnsmasqFixture.h"

#include "support/RunTask.h"
#include "support/ServerProcess.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QUdpSocket>

#include <stdexcept>

namespace tarvo::test {

namespace {

const char *const kDnsmasq = "/usr/sbin/dnsmasq";
const char *const kProbeName = "probe.fixture.invalid";

// Builds the DNS packet by hand. Each label is preceded by its length, so "probe" becomes a byte 5
// and five letters, and a zero byte ends the name.
QByteArray probeQuery()
{
    QByteArray q = QByteArray::fromHex("beef01000001000000000000");
    for (const QByteArray &label : QByteArray(kProbeName).split('.')) {
        q.append(char(label.size()));
        q.append(label);
    }
    q.append(QByteArray::fromHex("0000010001"));
    return q;
}

// The socket closes on return, which frees the port for dnsmasq. Another process may take it in
// between, hence the retry on "in use" in start().
quint16 freeUdpPort(const QString &address)
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress(address), 0))
        throw std::runtime_error("no free UDP port on " + address.toStdString());
    return socket.localPort();
}

} // namespace

QString DnsmasqFixture::uniqueLoopbackAddress()
{
    static QSet<QString> used;
    for (;;) {
        auto *r = QRandomGenerator::global();
        const QString a = QStringLiteral("127.%1.%2.%3").arg(r->bounded(1, 255)).arg(r->bounded(0, 256)).arg(r->bounded(2, 255));
        if (!used.contains(a)) {
            used.insert(a);
            return a;
        }
    }
}

DnsmasqFixture::DnsmasqFixture(QString listenAddress)
    : m_address(listenAddress.isEmpty() ? uniqueLoopbackAddress() : std::move(listenAddress))
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder for dnsmasq");
    // The probe name is answered locally so that start() can see the server up.
    m_lines << QStringLiteral("local=/fixture.invalid/");
}

DnsmasqFixture::~DnsmasqFixture()
{
    stop();
}

void DnsmasqFixture::addRecord(const QString &name, const QString &ipv4)
{
    m_lines << QStringLiteral("host-record=%1,%2").arg(name, ipv4);
}

void DnsmasqFixture::addCname(const QString &alias, const QString &target)
{
    m_lines << QStringLiteral("cname=%1,%2").arg(alias, target);
}

void DnsmasqFixture::addLocalDomain(const QString &domain)
{
    m_lines << QStringLiteral("local=/%1/").arg(domain);
}

void DnsmasqFixture::addConfigLine(const QString &line)
{
    m_lines << line;
}

// Any reply counts, even one saying that the name does not exist. Sending over UDP can succeed
// with nobody listening, so only a datagram coming back shows that the server is up.
bool DnsmasqFixture::answersProbe() const
{
    QUdpSocket socket;
    socket.connectToHost(QHostAddress(m_address), m_port);
    if (socket.write(probeQuery()) < 0)
        return false;
    // Test support only: a short blocking wait on loopback.
    return socket.waitForReadyRead(200) && socket.hasPendingDatagrams();
}

bool DnsmasqFixture::tryStart(quint16 port, QString *failure)
{
    m_port = port ? port : freeUdpPort(m_address);
    const QString confPath = m_dir.filePath(QStringLiteral("dnsmasq.conf"));
    writeConfigFile(confPath, (m_lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    const QString logPath = m_dir.filePath(QStringLiteral("dnsmasq.log"));
    // A log left from an earlier run would add its queries to queriesFor().
    QFile::remove(logPath);

    // --bind-interfaces makes dnsmasq bind its own address instead of the wildcard, so several
    // fixtures can use one port number. --no-resolv and --no-hosts keep the machine's own settings
    // out of the answers, and --log-queries feeds queriesFor().
    m_process = startServerProcess(QString::fromLatin1(kDnsmasq),
                     {QStringLiteral("--no-daemon"), QStringLiteral("--conf-file=") + confPath,
                      QStringLiteral("--port=%1").arg(m_port), QStringLiteral("--listen-address=") + m_address,
                      QStringLiteral("--bind-interfaces"), QStringLiteral("--no-resolv"), QStringLiteral("--no-hosts"),
                      QStringLiteral("--no-negcache"), QStringLiteral("--cache-size=0"),
                      QStringLiteral("--pid-file="), QStringLiteral("--log-queries"),
                      QStringLiteral("--log-facility=") + logPath},
                     failure);
    if (!m_process)
        return false;
    if (waitForServer(*m_process, [this] { return answersProbe(); }))
        return true;
    *failure = QStringLiteral("dnsmasq did not come up: ") + QString::fromUtf8(m_process->readAll())
               + QString::fromUtf8(log());
    // Has to follow the failure text, which still reads from m_process.
    stop();
    return false;
}

void DnsmasqFixture::start(quint16 port)
{
    // A fixed port is not retried: nothing else would pick another one.
    startRetryingTakenPorts([this, port](QString *failure) { return tryStart(port, failure); },
                            port ? QString() : QStringLiteral("in use"));
}

void DnsmasqFixture::stop()
{
    stopServerProcess(m_process);
}

QByteArray DnsmasqFixture::log() const
{
    // Before the first start there is no file, which gives an empty log and a count of zero.
    QFile f(m_dir.filePath(QStringLiteral("dnsmasq.log")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int DnsmasqFixture::queriesFor(const QString &name) const
{
    // The text on both sides pins the whole name: "app.test" matches neither "my.app.test" nor a
    // query[AAAA] line.
    const QByteArray needle = QByteArrayLiteral("query[A] ") + name.toUtf8() + QByteArrayLiteral(" from ");
    return int(log().count(needle));
}

bool DnsmasqFixture::waitForQueries(const QString &name, int count) const
{
    // Reads the log again at each check. More queries than count also pass, so a test for an exact
    // number must compare queriesFor() itself.
    return waitUntil([&] { return queriesFor(name) >= count; }, std::chrono::seconds(10));
}

} // namespace tarvo::test
