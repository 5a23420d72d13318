/*
 * Writes an nginx config from the stored texts and certificates, runs nginx on it as a child
 * process and reads its logs back. start() repeats tryStart(), which picks ports, builds the
 * config, launches the process and waits until every port accepts. The texts and listeners are
 * read only while the config is built, so set them before start(). The log readers open the file
 * anew on each call and keep no position.
 */
#include "support/NginxFixture.h"

#include "support/RunTask.h"
#include "support/ServerProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>
#include <stdexcept>

namespace tarvo::test {

namespace {

const char *const kNginx = "/usr/sbin/nginx";
const char *const kEchoModule = "/usr/lib/nginx/modules/ngx_http_echo_module.so";

} // namespace

NginxFixture::NginxFixture()
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder for nginx");
    // nginx makes the last folder of a path such as temp/body itself, but not its parent, and it
    // needs logs/ to open its log files.
    for (const char *sub : {"html", "logs", "temp"})
        QDir(m_dir.path()).mkpath(QString::fromLatin1(sub));
}

NginxFixture::~NginxFixture()
{
    // Runs before the members are destroyed, so nginx ends while its temporary folder still
    // exists.
    stop();
}

bool NginxFixture::echoAvailable()
{
    return QFileInfo::exists(QString::fromLatin1(kEchoModule));
}

QString NginxFixture::documentRoot() const
{
    return m_dir.filePath(QStringLiteral("html"));
}

void NginxFixture::writeFile(const QString &relativePath, const QByteArray &data) const
{
    // The path must be relative: QDir::filePath() returns an absolute one unchanged, outside the
    // document root.
    const QString path = QDir(documentRoot()).filePath(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

int NginxFixture::addHttpsListener(const TestCertificate &certificate)
{
    m_certificates.append(certificate);
    // The position in m_certificates. tryStart() fills m_httpsPorts in the same order, so one
    // index serves httpsPort() and the "@HTTPS_PORT_<listener>@" marks.
    return int(m_certificates.size()) - 1;
}

QString NginxFixture::configText() const
{
    const QString prefix = m_dir.path();
    QString c;
    // nginx accepts load_module only ahead of the events and http blocks, so this comes first.
    if (echoAvailable())
        c += QStringLiteral("load_module %1;\n").arg(QString::fromLatin1(kEchoModule));
    // With no master and no daemon, the process QProcess started is the server itself, so stopping
    // it stops nginx. escape=json keeps a quote in a header from breaking the log line that
    // accessLog() parses.
    c += QStringLiteral(
             "master_process off;\n"
             "daemon off;\n"
             "pid %1/nginx.pid;\n"
             "error_log %1/logs/error.log info;\n"
             "events { worker_connections 256; }\n"
             "http {\n"
             "  default_type application/octet-stream;\n"
             "  client_body_temp_path %1/temp/body;\n"
             "  proxy_temp_path %1/temp/proxy;\n"
             "  fastcgi_temp_path %1/temp/fastcgi;\n"
             "  uwsgi_temp_path %1/temp/uwsgi;\n"
             "  scgi_temp_path %1/temp/scgi;\n"
             "  log_format tarvo escape=json '{\"request\":\"$request\",\"status\":\"$status\","
             "\"scheme\":\"$scheme\",\"port\":\"$server_port\",\"sni\":\"$ssl_server_name\","
             "\"host\":\"$http_host\",\"user_agent\":\"$http_user_agent\",\"accept\":\"$http_accept\","
             "\"accept_encoding\":\"$http_accept_encoding\",\"connection\":\"$http_connection\","
             "\"bytes_sent\":\"$bytes_sent\"}';\n"
             "  access_log %1/logs/access.log tarvo;\n"
             "  sendfile on;\n"
             "  keepalive_timeout 10s;\n")
             .arg(prefix);
    // Added after arg() has run, so a "%1" in the test's own text stays as written.
    c += m_httpText + QLatin1Char('\n');

    // One server block; a null certificate makes the plain HTTP one.
    auto server = [&](const QString &listen, const TestCertificate *cert) {
        QString s = QStringLiteral("  server {\n    listen %1;\n    server_name _;\n    root %2/html;\n")
                        .arg(listen, prefix);
        if (cert) {
            s += QStringLiteral("    ssl_certificate %1;\n    ssl_certificate_key %2;\n"
                                "    ssl_protocols TLSv1.2 TLSv1.3;\n")
                     .arg(cert->certificatePath, cert->keyPath);
        }
        // Without the module nginx would not know these directives and would reject the whole
        // config.
        if (echoAvailable())
            s += QStringLiteral("    location = /_echo/request { echo_duplicate 1 $echo_client_request_headers; }\n");
        s += QStringLiteral("    location = /_echo/sni { default_type text/plain; return 200 \"$ssl_server_name\"; }\n");
        s += m_serverText + QStringLiteral("\n  }\n");
        return s;
    };
    c += server(QStringLiteral("127.0.0.1:%1").arg(m_httpPort), nullptr);
    // Reads a port for each certificate, so tryStart() must have filled m_httpsPorts before this.
    for (int i = 0; i < m_certificates.size(); ++i)
        c += server(QStringLiteral("127.0.0.1:%1 ssl").arg(m_httpsPorts.at(i)), &m_certificates.at(i));
    c += QStringLiteral("}\n");
    // Done last, on the finished text, so marks from both setHttpText() and setServerText() are
    // covered. With listeners on ports 40001 and 40002, "@HTTPS_PORT_1@" becomes 40002; an index
    // with no listener stays as it is.
    c.replace(QStringLiteral("@HTTP_PORT@"), QString::number(m_httpPort));
    for (int i = 0; i < m_httpsPorts.size(); ++i)
        c.replace(QStringLiteral("@HTTPS_PORT_%1@").arg(i), QString::number(m_httpsPorts.at(i)));
    return c;
}

bool NginxFixture::tryStart(QString *failure)
{
    m_httpPort = freeLoopbackPort();
    m_httpsPorts.clear();
    for (int i = 0; i < m_certificates.size(); ++i) {
        quint16 p;
        // freeLoopbackPort() closes its probe before it returns, so it may give the same number
        // twice.
        do {
            p = freeLoopbackPort();
        } while (p == m_httpPort || m_httpsPorts.contains(p));
        m_httpsPorts.append(p);
    }
    const QString confPath = m_dir.filePath(QStringLiteral("nginx.conf"));
    writeConfigFile(confPath, configText().toUtf8());
    // nginx appends to this file. An old "Address already in use" left in it would get into the
    // next failure text and make start() retry for the wrong reason.
    QFile::remove(m_dir.filePath(QStringLiteral("logs/error.log")));

    // "-e" names the log nginx uses until it has read error_log from the config, so early errors
    // reach errorLog() too.
    m_process = startServerProcess(QString::fromLatin1(kNginx),
                                   {QStringLiteral("-p"), m_dir.path() + QLatin1Char('/'), QStringLiteral("-c"),
                                    confPath, QStringLiteral("-e"), m_dir.filePath(QStringLiteral("logs/error.log"))},
                                   failure);
    if (!m_process)
        return false;
    QList<quint16> ports = m_httpsPorts;
    ports.prepend(m_httpPort);
    if (waitForServer(*m_process, [&] {
            return std::all_of(ports.begin(), ports.end(), [](quint16 p) { return loopbackPortAccepts(p); });
        }))
        return true;
    *failure = QStringLiteral("nginx did not come up: ") + QString::fromUtf8(m_process->readAll())
               + QString::fromUtf8(errorLog());
    // Must come after the failure text is built: stop() destroys the process whose output is read
    // there.
    stop();
    return false;
}

void NginxFixture::start()
{
    // Another program can take a port between the probe and nginx's bind. Each attempt picks new
    // ports and writes a new config; a failure without this text, such as a config error, throws
    // at once.
    startRetryingTakenPorts([this](QString *failure) { return tryStart(failure); },
                            QStringLiteral("Address already in use"));
}

void NginxFixture::stop()
{
    stopServerProcess(m_process);
}

bool NginxFixture::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QList<QJsonObject> NginxFixture::accessLog() const
{
    QList<QJsonObject> out;
    QFile f(m_dir.filePath(QStringLiteral("logs/access.log")));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        // A line that does not parse still adds an empty object, so list indexes keep matching the
        // non-blank lines of the log.
        out.append(QJsonDocument::fromJson(line).object());
    }
    return out;
}

bool NginxFixture::waitForAccessLogLines(int count) const
{
    // Counts from the fixture's first request: tryStart() removes error.log but leaves access.log,
    // so lines from before a restart are included.
    return waitUntil([&] { return accessLog().size() >= count; }, std::chrono::seconds(10));
}

QList<QJsonObject> NginxFixture::waitForRequests(qsizetype from, const QString &prefix, int count) const
{
    QList<QJsonObject> matching;
    waitUntil(
        [&] {
            // Each poll reads the whole log again, so matches kept from the last poll would count
            // twice.
            matching.clear();
            const QList<QJsonObject> log = accessLog();
            // `from` is an index into the whole log, such as accessLog().size() taken before the
            // request was sent. The prefix is compared with a request line like "GET /a.txt
            // HTTP/1.1", so "GET /a" matches it too.
            for (qsizetype i = from; i < log.size(); ++i) {
                if (log.at(i).value(QStringLiteral("request")).toString().startsWith(prefix))
                    matching.append(log.at(i));
            }
            return matching.size() >= count;
        },
        std::chrono::seconds(10));
    return matching;
}

QByteArray NginxFixture::errorLog() const
{
    QFile f(m_dir.filePath(QStringLiteral("logs/error.log")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace tarvo::test
