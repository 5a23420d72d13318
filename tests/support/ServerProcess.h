#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// What the loopback server fixtures (nginx, dnsmasq, dnsdist) share: ports,
// config files, starting, waiting for readiness and stopping.
namespace tarvo::test {

// A free TCP port on 127.0.0.1; with `alsoUdp`, free for UDP as well.
quint16 freeLoopbackPort(bool alsoUdp = false);

// Whether something accepts TCP connections on 127.0.0.1:`port`.
bool loopbackPortAccepts(quint16 port);

// Writes a generated config file whole; throws when it cannot.
void writeConfigFile(const QString &path, const QByteArray &text);

// Starts `program` with merged output channels. Gives nothing, with
// `failure` set, when it cannot be started.
std::unique_ptr<QProcess> startServerProcess(const QString &program, const QStringList &arguments, QString *failure);

// Waits (at most 15 s) until the process has ended or `ready` holds; true
// when it is still running and ready.
bool waitForServer(QProcess &process, const std::function<bool()> &ready);

// SIGTERM, then SIGKILL after 5 s; leaves `process` empty.
void stopServerProcess(std::unique_ptr<QProcess> &process);

// A free port found by binding may be taken again before the server binds it:
// runs `attempt` up to five times while its failure mentions `takenMarker`,
// then throws the last failure.
void startRetryingTakenPorts(const std::function<bool(QString *failure)> &attempt, const QString &takenMarker);

} // namespace tarvo::test
