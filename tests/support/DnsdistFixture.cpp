/*
 * Runs a dnsdist process for a test, from a config written to a temporary folder. Paths and reply
 * rules are collected first and turned into config text at each start attempt, so they have to be
 * added before start(). Each attempt picks new ports, which is why port() and url() are only
 * useful afterwards. The process output is gathered along the way and goes into the failure text.
 */
#include "support/DnsdistFixture.h"

#include "support/ServerProcess.h"

#include <QFile>

#include <stdexcept>

namespace tarvo::test {

namespace {

const char *const kDnsdist = "/usr/bin/dnsdist";

// Quotes text as a Lua string, with a backslash before each quote and backslash: it's becomes
// 'it\'s'.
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
    // Paths that are not served get a 404, so the rule's path is added to the served ones too.
    addPath(path);
    // Body and content type are filled in by one call, so a "%4" inside the body stays as it is.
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
    // setUp() marks the backend as up without relying on health checks.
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
    // Free for both TCP and UDP, as dnsdist's plain listener takes both.
    m_port = freeLoopbackPort(true);
    // Nothing holds m_port yet, so the second search may return the same number.
    do {
        m_plainPort = freeLoopbackPort(true);
    } while (m_plainPort == m_port);
    const QString confPath = m_dir.filePath(QStringLiteral("dnsdist.conf"));
    writeConfigFile(confPath, configText().toUtf8());
    // Keeps the output of an earlier attempt out of this one's failure text.
    m_output.clear();
    m_process = startServerProcess(
        QString::fromLatin1(kDnsdist),
        {QStringLiteral("--supervised"), QStringLiteral("--disable-syslog"), QStringLiteral("-C"), confPath}, failure);
    if (!m_process)
        return false;
    if (waitForServer(*m_process, [this] { return loopbackPortAccepts(m_port); }))
        return true;
    *failure = QStringLiteral("dnsdist did not come up: ") + QString::fromUtf8(output());
    stop();
    return false;
}

void DnsdistFixture::start()
{
    startRetryingTakenPorts([this](QString *failure) { return tryStart(failure); }, QStringLiteral("in use"));
}

void DnsdistFixture::stop()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        m_process->waitForFinished(5000);
    }
    // Called for its side effect: it moves the last output into m_output while the process object
    // can still be read.
    output();
    stopServerProcess(m_process);
}

QUrl DnsdistFixture::url(const QString &pathAndQuery) const
{
    // pathAndQuery must start with a slash, as it directly follows the port.
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery));
}

// readAll() empties the process buffer, so the text is added to the mutable m_output and repeated
// calls return everything since the start.
QByteArray DnsdistFixture::output() const
{
    if (m_process)
        m_output += m_process->readAll();
    return m_output;
}

} // namespace tarvo::test
