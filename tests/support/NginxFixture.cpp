#include "support/NginxFixture.h"

#include "support/RunTask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>

#include <stdexcept>

namespace tarvo::test {

namespace {

const char *const kNginx = "/usr/sbin/nginx";
const char *const kEchoModule = "/usr/lib/nginx/modules/ngx_http_echo_module.so";

quint16 freeLoopbackPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free loopback port");
    return server.serverPort();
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

} // namespace

NginxFixture::NginxFixture()
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder for nginx");
    for (const char *sub : {"html", "logs", "temp"})
        QDir(m_dir.path()).mkpath(QString::fromLatin1(sub));
}

NginxFixture::~NginxFixture()
{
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
    const QString path = QDir(documentRoot()).filePath(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

int NginxFixture::addHttpsListener(const TestCertificate &certificate)
{
    m_certificates.append(certificate);
    return int(m_certificates.size()) - 1;
}

QString NginxFixture::configText() const
{
    const QString prefix = m_dir.path();
    QString c;
    if (echoAvailable())
        c += QStringLiteral("load_module %1;\n").arg(QString::fromLatin1(kEchoModule));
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
    c += m_httpText + QLatin1Char('\n');

    auto server = [&](const QString &listen, const TestCertificate *cert) {
        QString s = QStringLiteral("  server {\n    listen %1;\n    server_name _;\n    root %2/html;\n")
                        .arg(listen, prefix);
        if (cert) {
            s += QStringLiteral("    ssl_certificate %1;\n    ssl_certificate_key %2;\n"
                                "    ssl_protocols TLSv1.2 TLSv1.3;\n")
                     .arg(cert->certificatePath, cert->keyPath);
        }
        if (echoAvailable())
            s += QStringLiteral("    location = /_echo/request { echo_duplicate 1 $echo_client_request_headers; }\n");
        s += QStringLiteral("    location = /_echo/sni { default_type text/plain; return 200 \"$ssl_server_name\"; }\n");
        s += m_serverText + QStringLiteral("\n  }\n");
        return s;
    };
    c += server(QStringLiteral("127.0.0.1:%1").arg(m_httpPort), nullptr);
    for (int i = 0; i < m_certificates.size(); ++i)
        c += server(QStringLiteral("127.0.0.1:%1 ssl").arg(m_httpsPorts.at(i)), &m_certificates.at(i));
    c += QStringLiteral("}\n");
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
        do {
            p = freeLoopbackPort();
        } while (p == m_httpPort || m_httpsPorts.contains(p));
        m_httpsPorts.append(p);
    }
    const QString confPath = m_dir.filePath(QStringLiteral("nginx.conf"));
    {
        QFile f(confPath);
        const QByteArray text = configText().toUtf8();
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
            throw std::runtime_error("cannot write the nginx config");
    }
    QFile::remove(m_dir.filePath(QStringLiteral("logs/error.log")));

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(QString::fromLatin1(kNginx),
                     {QStringLiteral("-p"), m_dir.path() + QLatin1Char('/'), QStringLiteral("-c"), confPath,
                      QStringLiteral("-e"), m_dir.filePath(QStringLiteral("logs/error.log"))});
    if (!m_process->waitForStarted(10000)) {
        *failure = QStringLiteral("cannot start nginx: ") + m_process->errorString();
        m_process.reset();
        return false;
    }
    QList<quint16> ports = m_httpsPorts;
    ports.prepend(m_httpPort);
    const bool up = waitUntil(
        [&] {
            if (m_process->state() != QProcess::Running)
                return true;
            for (quint16 p : ports) {
                if (!portAccepts(p))
                    return false;
            }
            return true;
        },
        std::chrono::seconds(15));
    if (up && m_process->state() == QProcess::Running)
        return true;
    *failure = QStringLiteral("nginx did not come up: ") + QString::fromUtf8(m_process->readAll())
               + QString::fromUtf8(errorLog());
    stop();
    return false;
}

void NginxFixture::start()
{
    QString failure;
    // A free port found by binding may be taken again before nginx binds it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (tryStart(&failure))
            return;
        if (!failure.contains(QStringLiteral("Address already in use")))
            break;
    }
    throw std::runtime_error(failure.toStdString());
}

void NginxFixture::stop()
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
    m_process.reset();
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
        out.append(QJsonDocument::fromJson(line).object());
    }
    return out;
}

bool NginxFixture::waitForAccessLogLines(int count) const
{
    return waitUntil([&] { return accessLog().size() >= count; }, std::chrono::seconds(10));
}

QByteArray NginxFixture::errorLog() const
{
    QFile f(m_dir.filePath(QStringLiteral("logs/error.log")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace tarvo::test
