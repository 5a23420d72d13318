// The daemon executable's probe mode for tests: `fake_tun_daemon --probe <file>`.
// It follows "probe-script.json" beside the path it was started by (tests start
// it through a link in their own folder), appends a record of the run to
// "probe-runs.jsonl" there, and prints result lines to standard output.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdio>
#include <cstring>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes all bytes, resuming after partial writes. A positive chunk caps each write, so 10 bytes
// with chunk 4 go out as 4, 4 and 2, letting tests split lines across reads; zero sets no cap.
void writeAll(int fd, const QByteArray &bytes, int chunk)
{
    qsizetype off = 0;
    while (off < bytes.size()) {
        const qsizetype want = chunk > 0 ? std::min<qsizetype>(chunk, bytes.size() - off) : bytes.size() - off;
        const ssize_t n = ::write(fd, bytes.constData() + off, static_cast<size_t>(want));
        // _exit() skips exit handlers and stdio flushing, which also suits the forked child that
        // calls this.
        if (n <= 0)
            _exit(3);
        off += n;
    }
}

[[noreturn]] void hangForever()
{
    // pause() returns after a handled signal, so the loop is needed to keep the process waiting.
    for (;;)
        ::pause();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 1)
        return 2;
    // Uses argv[0] and not the resolved executable, because the link's own folder holds the script
    // and the log.
    const QString self = QFile::decodeName(argv[0]);
    const QString dir = QFileInfo(self).absolutePath();

    QJsonObject script;
    {
        // A missing or invalid script leaves the object empty, so defaults apply: no result lines,
        // noise on standard error and exit code 0.
        QFile f(dir + QStringLiteral("/probe-script.json"));
        if (f.open(QIODevice::ReadOnly))
            script = QJsonDocument::fromJson(f.readAll()).object();
    }

    QJsonArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QFile::decodeName(argv[i]));
    const QString requestPath = argc >= 3 ? QFile::decodeName(argv[2]) : QString();
    QByteArray content;
    // Stays -1 in the record when no path was given or nothing exists there.
    int mode = -1;
    bool regular = false;
    struct stat st{};
    // lstat() does not follow links, so a symbolic link is recorded as not regular, although the
    // open below reads its target.
    if (!requestPath.isEmpty() && ::lstat(QFile::encodeName(requestPath).constData(), &st) == 0) {
        // Keeps the permission bits and drops the file type; mode 0600 appears in the record as
        // decimal 384.
        mode = static_cast<int>(st.st_mode & 07777);
        regular = S_ISREG(st.st_mode);
        QFile f(requestPath);
        if (f.open(QIODevice::ReadOnly))
            content = f.readAll();
    }
    // Descriptors inherited beyond the standard three, with their targets.
    QJsonArray inherited;
    // The System filter is needed to list entries whose targets are pipes or sockets.
    for (const QString &entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const int fd = entry.toInt();
        if (fd <= 2)
            continue;
        const QString target = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + entry);
        if (target.isEmpty())
            continue; // the listing's own descriptor, closed by now
        inherited.append(entry + QStringLiteral(" -> ") + target);
    }
    {
        // Opened after the descriptor scan, so the log does not list itself, and written before
        // any output, so a test that has seen a result line can already find the record.
        QFile log(dir + QStringLiteral("/probe-runs.jsonl"));
        if (log.open(QIODevice::WriteOnly | QIODevice::Append)) {
            // Base64 preserves arbitrary request bytes inside JSON text, and the compact form
            // keeps each run on one line.
            const QJsonObject rec{{QStringLiteral("arguments"), arguments},
                                  {QStringLiteral("requestPath"), requestPath},
                                  {QStringLiteral("content"), QString::fromLatin1(content.toBase64())},
                                  {QStringLiteral("mode"), mode},
                                  {QStringLiteral("regularFile"), regular},
                                  {QStringLiteral("inheritedDescriptors"), inherited}};
            log.write(QJsonDocument(rec).toJson(QJsonDocument::Compact) + '\n');
        }
    }

    if (script.value(QLatin1String("stderrNoise")).toBool(true))
        std::fputs("fake probe: starting\n", stderr);

    QByteArray out;
    for (const auto &l : script.value(QLatin1String("lines")).toArray())
        out += l.toString().toUtf8() + '\n';

    // Answers the nodes in request order. A silent tag wins over a failing one; with nodes A and B
    // and B in failTags, A succeeds and B fails, both with delay 10 unless the script sets
    // another.
    if (script.value(QLatin1String("answerRequest")).toBool()) {
        const QJsonObject delays = script.value(QLatin1String("delays")).toObject();
        const QJsonArray fail = script.value(QLatin1String("failTags")).toArray();
        const QJsonArray silent = script.value(QLatin1String("silentTags")).toArray();
        const QJsonObject request = QJsonDocument::fromJson(content).object();
        for (const auto &n : request.value(QLatin1String("nodes")).toArray()) {
            const QString tag = n.toObject().value(QLatin1String("tag")).toString();
            if (silent.contains(tag))
                continue;
            const QJsonObject line{{QStringLiteral("type"), QStringLiteral("result")},
                                   {QStringLiteral("tag"), tag},
                                   {QStringLiteral("success"), !fail.contains(tag)},
                                   {QStringLiteral("delay"), delays.value(tag).toInteger(10)}};
            out += QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
        }
    }
    // No newline is added, so a script can end the output with an unfinished line.
    out += script.value(QLatin1String("trailing")).toString().toUtf8();

    writeAll(STDOUT_FILENO, out, script.value(QLatin1String("chunkBytes")).toInt(0));

    if (script.value(QLatin1String("hang")).toBool()) {
        // The child inherits standard output, so killing the parent alone does not give the reader
        // an end of file.
        if (script.value(QLatin1String("hangKeepsChildHoldingOutput")).toBool()) {
            if (::fork() == 0)
                hangForever();
        }
        if (script.value(QLatin1String("hangWithEscapedWriter")).toBool()) {
            // Out of reach of a kill of the group; it ends when the reader
            // closes the pipe (the failed write or SIGPIPE ends it).
            if (::fork() == 0) {
                ::setsid();
                // About one megabyte, well beyond the usual pipe capacity, so the writer blocks
                // until the reader drains it.
                const QByteArray lines =
                    QByteArray("{\"type\":\"result\",\"tag\":\"B\",\"success\":true,\"delay\":7}\n").repeated(20'000);
                for (;;)
                    writeAll(STDOUT_FILENO, lines, 0);
            }
        }
        hangForever();
    }
    // Reached only when the script does not ask for a hang.
    return script.value(QLatin1String("exitCode")).toInt(0);
}
