#include "support/DnsdistFixture.h"

#include "support/RunTask.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <stdexcept>

namespace tarvo::test {

namespace {

const char *const kDnsdist = "/usr/bin/dnsdist";

quint16 freeLoopbackPort()
{
    // Free for both TCP and UDP, as dnsdist's plain listener takes both.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0))
            continue;
        QUdpSocket udp;
        if (udp.bind(QHostAddress::LocalHost, server.serverPort()))
            return server.serverPort();
    }
    throw std::runtime_error("no free loopback port");
}

bool portAccepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Test support only: a short blocking connect on loopback.
    const bool ok = socket.waitForConnected(200);
    socket.abort();
    return ok;
}

QString luaString(const QString &text)
{
    QString out = QStringLiteral("'");
    for (QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('\''))
            out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('\'');
}

} // namespace

DnsdistFixture::DnsdistFixture(TestCertificate certificate, QString backendAddress, quint16 backendPort)
    : m_certificate(std::move(certificate)), m_backendAddress(std::move(backendAddress)), m_backendPort(backendPort)
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder for dnsdist");
    m_paths << QStringLiteral("/dns-query");
}

DnsdistFixture::~DnsdistFixture()
{
    stop();
}

void DnsdistFixture::addPath(const QString &path)
{
    if (!m_paths.contains(path))
        m_paths << path;
}

void DnsdistFixture::addStatusReply(const QString &path, int status, const QString &body, const QString &contentType)
{
    addPath(path);
    m_actions << QStringLiteral("addAction(HTTPPathRule(%1), HTTPStatusAction(%2, %3, %4))")
                     .arg(luaString(path))
                     .arg(status)
                     .arg(luaString(body), luaString(contentType));
}

QString DnsdistFixture::configText() const
{
    QStringList paths;
    for (const QString &p : m_paths)
        paths << luaString(p);
    QString c;
    // No security polling: it would query a public name.
    c += QStringLiteral("setSecurityPollSuffix('')\n");
    c += QStringLiteral("setLocal('127.0.0.1:%1')\n").arg(m_plainPort);
    c += QStringLiteral("newServer({address='%1:%2'}):setUp()\n").arg(m_backendAddress).arg(m_backendPort);
    c += QStringLiteral("addDOHLocal('127.0.0.1:%1', %2, %3, {%4})\n")
             .arg(m_port)
             .arg(luaString(m_certificate.certificatePath), luaString(m_certificate.keyPath), paths.join(QLatin1String(", ")));
    for (const QString &a : m_actions)
        c += a + QLatin1Char('\n');
    return c;
}

bool DnsdistFixture::tryStart(QString *failure)
{
    m_port = freeLoopbackPort();
    do {
        m_plainPort = freeLoopbackPort();
    } while (m_plainPort == m_port);
    const QString confPath = m_dir.filePath(QStringLiteral("dnsdist.conf"));
    {
        QFile f(confPath);
        const QByteArray text = configText().toUtf8();
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
            throw std::runtime_error("cannot write the dnsdist config");
    }
    m_output.clear();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(QString::fromLatin1(kDnsdist),
                     {QStringLiteral("--supervised"), QStringLiteral("--disable-syslog"), QStringLiteral("-C"), confPath});
    if (!m_process->waitForStarted(10000)) {
        *failure = QStringLiteral("cannot start dnsdist: ") + m_process->errorString();
        m_process.reset();
        return false;
    }
    const bool up = waitUntil([&] { return m_process->state() != QProcess::Running || portAccepts(m_port); },
                              std::chrono::seconds(15));
    if (up && m_process->state() == QProcess::Running)
        return true;
    m_process->waitForFinished(1000);
    *failure = QStringLiteral("dnsdist did not come up: ") + QString::fromUtf8(output());
    stop();
    return false;
}

void DnsdistFixture::start()
{
    QString failure;
    // A free port found by binding may be taken again before dnsdist binds it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (tryStart(&failure))
            return;
        if (!failure.contains(QStringLiteral("in use")))
            break;
    }
    throw std::runtime_error(failure.toStdString());
}

void DnsdistFixture::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    output();
    m_process.reset();
}

QUrl DnsdistFixture::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery));
}

QByteArray DnsdistFixture::output() const
{
    if (m_process)
        m_output += m_process->readAll();
    return m_output;
}

} // namespace tarvo::test
