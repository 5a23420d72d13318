#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace tarvo::test {

// The daemon executable's probe mode, scripted per test: a folder holding a
// link "tarvo-tun-daemon" to the fake program and the script it follows.
// Each run records its arguments and the request file (content and mode).
class FakeProbeDaemon {
public:
    struct Script {
        QList<QByteArray> lines;            // printed first, each with "\n"
        bool answerRequest = false;         // then one result per requested node
        QHash<QString, qint64> delays;      // result delay per tag (default 10 ms)
        QStringList failTags;               // these tags report success false
        QStringList silentTags;             // these tags print nothing
        QByteArray trailing;                // printed last, without a line feed
        int chunkBytes = 0;                 // > 0: write the output in pieces this large
        bool stderrNoise = true;            // write noise to standard error too
        int exitCode = 0;
        bool hang = false;                  // after the output, never exit
        bool hangKeepsChildHoldingOutput = false; // a child in the group holds the pipe
        bool hangWithEscapedWriter = false; // a child in a session of its own prints results without end
    };

    struct Run {
        QStringList arguments;              // without argv[0]
        QString requestPath;
        QByteArray content;
        int mode = -1;                      // permission bits of the request file
        bool regularFile = false;
        QStringList inheritedDescriptors;   // open beyond 0-2, "fd -> target"
        std::optional<QJsonObject> request;
    };

    FakeProbeDaemon();
    QString executablePath() const;
    QString directory() const { return m_dir.path(); }
    void setScript(const Script &script);
    QList<Run> runs() const;

    static QByteArray resultLine(const QString &tag, qint64 delay, bool success = true);
    // Whether a process started on `requestPath` (a run, or a child it left)
    // is still alive.
    static bool isRunningOn(const QString &requestPath);

private:
    QTemporaryDir m_dir;
};

} // namespace tarvo::test
