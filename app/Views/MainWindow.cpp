/*
 * Builds the main window around the content view and holds it to that view's width. The same
 * sizing step runs at construction, on each show and 50 ms after it.
 */
#include "app/Views/MainWindow.h"

#include "TarvoBuildSettings.h"
#include "app/TarvoAppDelegate.h"
#include "app/Views/TarvoUI.h"

#include <QAction>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QTimer>

namespace tarvo {

MainWindow::MainWindow(AppViewModel *viewModel, ContentView::Options options, QWidget *parent) : QMainWindow(parent)
{
    auto *centre = new QWidget;
    auto *row = new QHBoxLayout(centre);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_content = new ContentView(viewModel, std::move(options));
    // Wider windows keep the content at its width, centred.
    row->addStretch(1);
    row->addWidget(m_content);
    row->addStretch(1);
    setCentralWidget(centre);
    setWindowTitle(windowTitleFor(QString::fromUtf8(TarvoBuildSettings::shortVersion),
                                  QString::fromUtf8(TarvoBuildSettings::buildVersion)));
    // Must follow setCentralWidget, since the sizing reads the central widget's width.
    applySize();

    auto *quit = new QAction(this);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, &QWidget::close);
    // The shortcut takes effect only once the action is added to a widget.
    addAction(quit);
}

void MainWindow::prepareText()
{
    using Style = TarvoUI::TextStyle;
    // A QFont only describes a face; measuring text makes Qt load it, so the width itself is
    // discarded.
    for (const QFont &face : {TarvoUI::font(Style::body), TarvoUI::font(Style::headline)})
        (void)QFontMetrics(face).horizontalAdvance(QStringLiteral("TarvoTun"));
}

QString MainWindow::windowTitleFor(const QString &shortVersion, const QString &build)
{
    return TarvoAppDelegate::titleWithVersion(shortVersion, build);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    applySize();
    // Once more after the window system has settled.
    QTimer::singleShot(50, this, &MainWindow::applySize);
}

void MainWindow::applySize()
{
    const int width = ContentView::contentWidth;
    // While hidden, the window is resized regardless of its width. Once visible, a width 8 off
    // stays, while 9 off resets the height too, to 700 or the layout's minimum if taller.
    if (qAbs(centralWidget()->width() - width) > 8 || !isVisible())
        resize(width, qMax(700, minimumSizeHint().height()));
}

} // namespace tarvo
