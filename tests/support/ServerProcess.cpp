/*
 * Shared steps for tests that run a real server program: find a port, write a config, start the
 * process, wait until it is ready, stop it. A port can be lost between the probe and the server's
 * bind, so startRetryingTakenPorts() wraps a whole attempt, port choice included. An attempt
 * reports failure as text, and only the last one is thrown.
 */
#include "support/ServerProcess.h"

#include "support/RunTask.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <stdexcept>

namespace tarvo::test {

quint16 freeLoopbackPort(bool alsoUdp)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0))
            continue;
        if (!alsoUdp)
            return server.serverPort();
        // Bound while the TCP probe is still open, so both protocols have the same number free at
        // one moment. A clash moves on to another port.
        QUdpSocket udp;
        if (udp.bind(QHostAddress::LocalHost, server.serverPort()))
            return server.serverPort();
    }
    throw std::runtime_error("no free loopback port");
}

bool loopbackPortAccepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Test support only: a short blocking connect on loopback.
    const bool ok = socket.waitForConnected(200);
    socket.abort();
    return ok;
}

void writeConfigFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

std::unique_ptr<QProcess> startServerProcess(const QString &program, const QStringList &arguments, QString *failure)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program, arguments);
    // Success means only that the program was launched; waitForServer() finds out whether it
    // serves.
    if (!process->waitForStarted(10000)) {
        *failure = QStringLiteral("cannot start %1: %2").arg(program, process->errorString());
        return nullptr;
    }
    return process;
}

bool waitForServer(QProcess &process, const std::function<bool()> &ready)
{
    // Also ends when the process exits, so a rejected config fails at once and not after 15
    // seconds. That is why the state is checked again below.
    const bool settled = waitUntil([&] { return process.state() != QProcess::Running || ready(); },
                                   std::chrono::seconds(15));
    if (settled && process.state() == QProcess::Running)
        return true;
    // Lets a dying process finish. One that is merely slow is still running afterwards, and the
    // caller must stop it.
    process.waitForFinished(1000);
    return false;
}

void stopServerProcess(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        // Asks first, and kills only after five seconds without an exit.
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    // Leaves the pointer null, so a second call does nothing.
    process.reset();
}

void startRetryingTakenPorts(const std::function<bool(QString *failure)> &attempt, const QString &takenMarker)
{
    QString failure;
    for (int i = 0; i < 5; ++i) {
        if (attempt(&failure))
            return;
        // An empty marker means no retry; without this check it would match every failure, since
        // any string contains the empty one.
        if (takenMarker.isEmpty() || !failure.contains(takenMarker))
            break;
    }
    throw std::runtime_error(failure.toStdString());
}

} // namespace tarvo::test
