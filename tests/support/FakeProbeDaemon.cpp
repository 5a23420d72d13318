/*
 * Exchanges files with the program it links: the constructor makes a temporary folder, links the
 * program into it and writes a default script, so executablePath() can be used at once.
 * setScript() turns a Script into one JSON object in that folder, and runs() parses the recorded
 * runs from it afresh on each call. No script or run is kept in memory here; both live in the
 * folder, which is removed with the object.
 */
#include "support/FakeProbeDaemon.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

namespace tarvo::test {

namespace {
QJsonArray toArray(const QStringList &list)
{
    QJsonArray a;
    for (const auto &s : list)
        a.append(s);
    return a;
}
} // namespace

FakeProbeDaemon::FakeProbeDaemon()
    : m_dir(QDir::tempPath() + QStringLiteral("/tarvo-fake-probe-XXXXXX"))
{
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder for the fake probe");
    const QString program = QStringLiteral(TARVO_TEST_PROGRAM_DIR "/fake_tun_daemon");
    if (!QFile::link(program, executablePath()))
        throw std::runtime_error("cannot link the fake probe program");
    setScript(Script{});
}

QString FakeProbeDaemon::executablePath() const
{
    return m_dir.filePath(QStringLiteral("tarvo-tun-daemon"));
}

void FakeProbeDaemon::setScript(const Script &script)
{
    QJsonArray lines;
    // JSON strings hold text, so a scripted line has to be valid UTF-8 to reach the program
    // unchanged.
    for (const auto &l : script.lines)
        lines.append(QString::fromUtf8(l));
    QJsonObject delays;
    for (auto it = script.delays.begin(); it != script.delays.end(); ++it)
        delays.insert(it.key(), it.value());
    const QJsonObject o{
        {QStringLiteral("lines"), lines},
        {QStringLiteral("answerRequest"), script.answerRequest},
        {QStringLiteral("delays"), delays},
        {QStringLiteral("failTags"), toArray(script.failTags)},
        {QStringLiteral("silentTags"), toArray(script.silentTags)},
        {QStringLiteral("trailing"), QString::fromUtf8(script.trailing)},
        {QStringLiteral("chunkBytes"), script.chunkBytes},
        {QStringLiteral("stderrNoise"), script.stderrNoise},
        {QStringLiteral("exitCode"), script.exitCode},
        {QStringLiteral("hang"), script.hang},
        {QStringLiteral("hangKeepsChildHoldingOutput"), script.hangKeepsChildHoldingOutput},
        {QStringLiteral("hangWithEscapedWriter"), script.hangWithEscapedWriter},
    };
    // Each script replaces the previous one whole. The file is flushed and closed as `f` goes out
    // of scope, so a run started after this method returns reads the new script.
    QFile f(m_dir.filePath(QStringLiteral("probe-script.json")));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write the probe script");
    f.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QList<FakeProbeDaemon::Run> FakeProbeDaemon::runs() const
{
    QList<Run> out;
    QFile f(m_dir.filePath(QStringLiteral("probe-runs.jsonl")));
    // Without a record file, as before the first run, the result is an empty list, not an error.
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        // The piece after the last line feed is empty and parses to an empty object: two recorded
        // lines split into three pieces but give two runs.
        if (o.isEmpty())
            continue;
        Run r;
        for (const auto &a : o.value(QLatin1String("arguments")).toArray())
            r.arguments.append(a.toString());
        r.requestPath = o.value(QLatin1String("requestPath")).toString();
        r.content = QByteArray::fromBase64(o.value(QLatin1String("content")).toString().toLatin1());
        // -1 marks a missing mode, which 0 could not, being a valid set of permission bits.
        r.mode = o.value(QLatin1String("mode")).toInt(-1);
        r.regularFile = o.value(QLatin1String("regularFile")).toBool();
        for (const auto &d : o.value(QLatin1String("inheritedDescriptors")).toArray())
            r.inheritedDescriptors.append(d.toString());
        // Content that is not a JSON object leaves `request` unset, while `content` still has the
        // bytes.
        const QJsonDocument request = QJsonDocument::fromJson(r.content);
        if (request.isObject())
            r.request = request.object();
        out.append(r);
    }
    return out;
}

// Gives one compact object without a line feed, ready for Script::lines, with keys in sorted
// order: {"delay":10,"success":true,"tag":"a","type":"result"}.
QByteArray FakeProbeDaemon::resultLine(const QString &tag, qint64 delay, bool success)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("result")},
                                     {QStringLiteral("tag"), tag},
                                     {QStringLiteral("success"), success},
                                     {QStringLiteral("delay"), delay}})
        .toJson(QJsonDocument::Compact);
}

bool FakeProbeDaemon::isRunningOn(const QString &requestPath)
{
    const QByteArray wanted = QFile::encodeName(requestPath);
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric)
            continue;
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        // Arguments in cmdline are separated by NUL bytes and compared whole, so "/tmp/r1" does
        // not match "/tmp/r10". A process that ends during the scan fails to open or reads as
        // empty, and is passed over.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(wanted))
            return true;
    }
    return false;
}

} // namespace tarvo::test
