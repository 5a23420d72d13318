#pragma once

#include "app/Engine/TunDaemonClient.h"
#include "app/Engine/TunDaemonEngine.h"
#include "app/Engine/TunProbeSpec.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tarvo::test {

// A stand-in for the privileged daemon's control socket, in the test process:
// a Unix-domain stream socket in its own temporary folder, accepting
// concurrent connections on threads of its own. By default it behaves like a
// well-kept daemon ("start" brings the tunnel up, "stop" down, "status"
// reports, "queue_geo" stages); tests queue scripted actions to misbehave.
// Everything it receives is recorded.
class FakeTunDaemon {
public:
    // What the daemon does on one connection.
    struct Action {
        bool readCommand = true;                    // read the command line first
        std::chrono::milliseconds delay{0};         // before the first write
        QList<QByteArray> chunks;                   // written in order, one write each
        std::chrono::milliseconds chunkGap{0};      // pause between two chunks
        bool hold = false;                          // keep the connection open afterwards until released

        static Action reply(const QJsonObject &object);   // compact JSON and "\n"
        static Action raw(QByteArray bytes);               // exactly these bytes, then close
        static Action split(QByteArray bytes, int pieceBytes, std::chrono::milliseconds gap = std::chrono::milliseconds(5));
        static Action closeWithoutReply();
        static Action hang();                              // read, never answer, hold until released
        Action delayed(std::chrono::milliseconds by) const;
    };

    struct Received {
        QByteArray raw;                         // every byte read before answering
        std::optional<QJsonObject> command;     // the first line parsed, when it is an object
        QString cmd() const;
    };

    // The emulated daemon's own state (default behaviour).
    struct State {
        bool running = false;
        std::optional<QString> tag;
        std::optional<TunProbeSpec> probe;      // announced while running
        std::optional<QString> xrayVersion = QStringLiteral("25.1.1");
        std::optional<QString> startRefusal;    // "start" answers ok false with this error
        bool queueGeoOk = true;
        std::optional<QString> queueGeoError;
    };

    // `socketPath` empty: "tarvo-tun.sock" in a temporary folder of its own.
    explicit FakeTunDaemon(QString socketPath = {});
    ~FakeTunDaemon();
    FakeTunDaemon(const FakeTunDaemon &) = delete;
    FakeTunDaemon &operator=(const FakeTunDaemon &) = delete;

    const QString &socketPath() const { return m_socketPath; }
    // The uid its end of the socket runs as: this process's, root or not.
    static uid_t peerUid();
    // A client for this socket that accepts this daemon as its peer.
    TunDaemonClient client() const { return TunDaemonClient(m_socketPath, peerUid()); }
    // An engine's settings for this socket and `clock`, with no geo updates
    // and no progress file; tests adjust the rest.
    TunDaemonEngine::Settings engineSettings(const Clock *clock) const
    {
        TunDaemonEngine::Settings settings;
        settings.socketPath = m_socketPath;
        settings.expectedPeerUid = peerUid();
        settings.clock = clock;
        settings.scheduleGeoUpdate = [](const TunDaemonClient &) {};
        settings.progressSink = [](const auto &) {};
        return settings;
    }
    QString directory() const;

    // Binds, listens and starts accepting.
    void start(int backlog = 128);
    // Stops accepting, ends held connections, closes and removes the socket.
    void stop();
    // Closes the listener but leaves the socket file: a stale socket.
    void stopLeavingStaleSocketFile();
    // While paused, connections wait in the listen backlog.
    void setAcceptPaused(bool paused);
    // Ends every held connection.
    void releaseHeld();

    // The next connections take these actions in order; then the default.
    void enqueue(Action action);
    // Consulted for each connection without a queued action; nothing means
    // the default behaviour.
    void setHandler(std::function<std::optional<Action>(const Received &)> handler);

    State state() const;
    void setState(const State &state);
    void updateState(const std::function<void(State &)> &change);

    QList<Received> received() const;
    QStringList receivedCommands() const;
    int connectionCount() const;
    // Blocks (no event loop needed) until `count` connections have been
    // answered or closed, or `bound` passes.
    bool waitForHandled(int count, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

    // The reply the default behaviour gives to a command.
    QJsonObject defaultReply(const QJsonObject &command);

private:
    void acceptLoop();
    void serve(int fd);
    bool waitInterruptible(std::chrono::milliseconds duration, bool untilReleased);
    void closeListener();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_socketPath;
    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::thread> m_connections;
    std::deque<Action> m_queue;
    std::function<std::optional<Action>(const Received &)> m_handler;
    State m_state;
    QList<Received> m_received;
    int m_handled = 0;
    bool m_stopping = false;
    bool m_acceptPaused = false;
    std::uint64_t m_releaseGeneration = 0;
};

} // namespace tarvo::test
