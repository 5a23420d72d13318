#pragma once

#include "app/Views/ContentView.h"
#include "app/Views/MainWindow.h"
#include "controller/ControllerFixture.h"

#include <QApplication>
#include <QTest>
#include <QTimeZone>

#include <memory>

namespace tarvo::test {

// A controller over doubles and the window over it. States are published
// through the controller's own setters, after the launch bootstrap has run,
// so the views are shown exactly what the controller would publish.
class ViewsTest : public ControllerTest {
protected:
    ~ViewsTest() override
    {
        window.reset();
        QApplication::setPalette(QPalette());
    }

    ContentView::Options options()
    {
        ContentView::Options o;
        o.bannerAnimationMilliseconds = 0;
        o.switchAnimationMilliseconds = 0;
        o.makeSettingsSheet = [this](AppViewModel *, QWidget *parent) {
            ++settingsSheetsMade;
            return new QDialog(parent);
        };
        return o;
    }

    // Shows the window over the made controller and lets the bootstrap finish.
    MainWindow &show(ContentView::Options o)
    {
        window = std::make_unique<MainWindow>(controller.get(), std::move(o));
        window->resize(601, 700);
        window->show();
        EXPECT_TRUE(waitUntil([&] { return core().launchBootstrapFinished; }));
        drainEvents();
        return *window;
    }
    MainWindow &show() { return show(options()); }
    // Keyboard focus moves only in the active window; without a window
    // manager (plain Xvfb) nothing activates it for the test.
    void activate()
    {
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    ContentView &content() const { return *window->content(); }

    void setPhase(const TunnelSessionDisplayPhase &phase)
    {
        ConnectionState state = ConnectionState::idle();
        switch (phase.kind()) {
        case TunnelSessionDisplayPhase::Kind::connecting:
            state = ConnectionState::connecting();
            break;
        case TunnelSessionDisplayPhase::Kind::disconnecting:
            state = ConnectionState::disconnecting();
            break;
        case TunnelSessionDisplayPhase::Kind::proxyActive:
            state = ConnectionState::connected(ReferenceDate(800000000));
            break;
        case TunnelSessionDisplayPhase::Kind::failed:
            state = ConnectionState::failed(phase.failureText().value_or(QString()));
            break;
        default:
            break;
        }
        core().setSession(state, phase);
    }

    static DiagnosticLogEntry logEntry(const QString &category, const QString &message, double t = 800000000)
    {
        return DiagnosticLogEntry{QUuid::createUuid(), ReferenceDate(t), category, message};
    }
    // The day `days` from the clock's today, as the server writes an expiry.
    QString expiryInDays(int days) const
    {
        const QDateTime now =
            QDateTime::fromSecsSinceEpoch(qint64(clock->unixSecondsNow()), QTimeZone("Asia/Shanghai"));
        return now.date().addDays(days).toString(QStringLiteral("yyyy-MM-dd"));
    }

    std::unique_ptr<MainWindow> window;
    int settingsSheetsMade = 0;
};

} // namespace tarvo::test
