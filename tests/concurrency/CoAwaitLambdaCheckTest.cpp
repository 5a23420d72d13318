/*
 * Runs the check-coawait-lambdas script on small C++ snippets and compares its verdict with a
 * table. For each case runCheck() writes the snippet as Flow.cpp into a fresh temporary directory,
 * runs the script on that directory and returns its exit code and merged output.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct CheckRun {
    // Stays -1 when the snippet cannot be written or the script does not finish in time. The test
    // expects 0 or 1, so such a run fails instead of passing as a verdict.
    int exitCode = -1;
    QString output;
};

CheckRun runCheck(const QByteArray &source)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("Flow.cpp")));
    if (!file.open(QIODevice::WriteOnly) || file.write(source) != source.size())
        return {};
    // Closing flushes the buffered source, so the script reads the whole snippet.
    file.close();
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(QStringLiteral(TARVO_SOURCE_DIR "/scripts/check-coawait-lambdas"), {dir.path()});
    if (!check.waitForFinished(60'000))
        return {};
    // Removing the random directory name leaves reports that begin "Flow.cpp:3:", which the table
    // can spell out.
    return {check.exitCode(), QString::fromUtf8(check.readAll()).replace(dir.path() + u'/', QString())};
}

} // namespace

TEST(CoAwaitLambdaCheck, FlagsEachLambdaInsideAnAwaitAndNothingElse)
{
    struct Case {
        const char *what;
        QByteArray source;
        QString flaggedAt; // empty: must pass
    };
    const Case cases[] = {
        {"lambda argument", "int v = co_await runDetached([&] { return 1; });\n", QStringLiteral("Flow.cpp:1:")},
        {"lambda on a later line", "co_await call(\n    1,\n    [x]() mutable { use(x); });\n",
         QStringLiteral("Flow.cpp:3:")},
        {"inside a condition", "x;\nif (co_await check(a[0], [this](int) -> bool { return f(); }))\n",
         QStringLiteral("Flow.cpp:2:")},
        {"named locals", "auto work = [&] { return 2; };\nauto task = runDetached(std::move(work));\nco_await task;\n",
         QString()},
        {"subscript", "int z = co_await values[i];\n", QString()},
        {"lambda after the await's end", "co_await task; auto f = [] {};\n", QString()},
        {"comment and string", "// co_await g([] {});\nauto s = \"co_await g([] {})\";\n", QString()},
        {"operator declaration", "auto operator co_await() const { return Awaiter{[] {}}; }\n", QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const CheckRun run = runCheck(c.source);
        if (c.flaggedAt.isEmpty()) {
            EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        } else {
            EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
            EXPECT_TRUE(run.output.startsWith(c.flaggedAt)) << run.output.toStdString();
        }
    }
}
