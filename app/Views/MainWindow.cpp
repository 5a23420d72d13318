#include "app/Views/MainWindow.h"

#include "TarvoBuildSettings.h"
#include "app/TarvoAppDelegate.h"

#include <QAction>
#include <QKeySequence>

namespace tarvo {

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(windowTitleFor(QString::fromUtf8(TarvoBuildSettings::shortVersion),
                                  QString::fromUtf8(TarvoBuildSettings::buildVersion)));
    resize(601, 700);

    auto *quit = new QAction(this);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, &QWidget::close);
    addAction(quit);
}

QString MainWindow::windowTitleFor(const QString &shortVersion, const QString &build)
{
    return TarvoAppDelegate::titleWithVersion(shortVersion, build);
}

} // namespace tarvo
