/*
 * Checks how diagnostic entries turn into text, first one line at a time and then as the whole
 * visible log. For the whole log, entries are stored in a snapshot that the next controller loads,
 * so loading and filtering are tested together.
 */
#include "ControllerFixture.h"

using namespace tarvo;
using namespace tarvo::test;

namespace {

DiagnosticLogEntry entryAt(const QTime &localTime, const QString &category, const QString &message)
{
    // Built in local time because the log prints local time; the expected texts then hold in any
    // time zone.
    const QDateTime when(QDate(2026, 3, 14), localTime, Qt::LocalTime);
    return DiagnosticLogEntry(QUuid::createUuid(), ReferenceDate::fromDateTime(when), category, message);
}

} // namespace

TEST_F(ControllerTest, LogLinesAndTheVisibleLogAsText)
{
    // The %1 and the brackets in the message must come out unchanged, so the message cannot serve
    // as a format string.
    EXPECT_EQ(AppViewModel::coreLogLine(entryAt(QTime(9, 5, 3), "app", "Connected to %1 [x].")),
              QStringLiteral("09:05:03 [app] Connected to %1 [x]."));
    // The 900 milliseconds are cut off, not rounded up to midnight, and an empty message still
    // leaves the space after the category.
    EXPECT_EQ(AppViewModel::coreLogLine(entryAt(QTime(23, 59, 59, 900), "tunnel", "")),
              QStringLiteral("23:59:59 [tunnel] "));

    // The same entry, ID included, is listed twice below. Of the seven entries stored six remain
    // after loading, and this one is printed once.
    const DiagnosticLogEntry repeated = entryAt(QTime(9, 0, 2), "importSuccess", "imported");
    AppSnapshot snapshot;
    snapshot.diagnostics = {
        entryAt(QTime(9, 0, 4), "connectivity", "reachable"),
        entryAt(QTime(9, 0, 3), "latency", "hidden"),
        repeated,
        entryAt(QTime(9, 0, 1), "tunnel", "hidden too"),
        repeated,
        entryAt(QTime(9, 0, 0), "importFlow", "also hidden"),
        entryAt(QTime(8, 59, 59), "app", "first"),
    };
    store(snapshot);
    AppViewModel &vm = make();
    EXPECT_EQ(vm.appLogsPlainText(), QStringLiteral("09:00:04 [connectivity] reachable\n"
                                                    "09:00:02 [importSuccess] imported\n"
                                                    "08:59:59 [app] first"));
    // The hidden categories stay in the stored log.
    EXPECT_EQ(vm.diagnostics().size(), 6);

    controller.reset();
    store(AppSnapshot());
    EXPECT_EQ(make().appLogsPlainText(), QString());
}
