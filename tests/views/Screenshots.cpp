/*
 * Writes pictures of widgets, or of the whole screen, as PNG files and supplies two palettes. Each
 * save function first asks outputPath() for the file name, then makes the picture, and returns the
 * path only if the write succeeded, so an empty string covers every failure. Widget pictures go
 * through rendered(). The palettes are only returned; applying them is up to the caller.
 */
#include "views/Screenshots.h"

#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QWidget>

namespace tarvo::test {

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2e);
    const QColor base(0x1e, 0x1e, 0x20);
    const QColor text(0xec, 0xec, 0xee);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3d));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    // setColor() without a group sets all groups, so these disabled greys must come after the
    // calls above or be overwritten.
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x70, 0x70, 0x74));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x70, 0x70, 0x74));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x70, 0x70, 0x74));
    return p;
}

QPalette lightPalette()
{
    return QApplication::style()->standardPalette();
}

namespace {

QString outputPath(const QString &name)
{
    // A run under another display server writes beside the default one.
    const QString dir = qEnvironmentVariable("TARVO_SCREENSHOT_DIR", QStringLiteral(TARVO_SCREENSHOT_DIR));
    // mkpath() also succeeds when the directory already exists.
    if (!QDir().mkpath(dir))
        return {};
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

QPixmap rendered(QWidget *widget)
{
    // Settles style and layout first, so a widget that was never shown is grabbed at its final
    // arrangement.
    widget->ensurePolished();
    if (widget->layout())
        widget->layout()->activate();
    return widget->grab();
}

} // namespace

QString saveScreenshot(QWidget *widget, const QString &name)
{
    const QString path = outputPath(name);
    return !path.isEmpty() && rendered(widget).save(path) ? path : QString();
}

QString saveScreenshotWithSheet(QWidget *window, QWidget *sheet, const QString &name)
{
    const QString path = outputPath(name);
    if (path.isEmpty())
        return {};
    const QPixmap back = rendered(window);
    const QPixmap front = rendered(sheet);
    // A 400x300 window with a 380x200 sheet gives 420x300: the sheet needs 420x240, the window is
    // taller. The window then starts at x 10 and the sheet at x 20.
    const QSize logical = back.deviceIndependentSize().toSize().expandedTo(front.deviceIndependentSize().toSize() +
                                                                            QSize(40, 40));
    // The canvas is sized in device pixels; setting the ratio before painting lets all coordinates
    // below stay logical.
    QPixmap canvas(logical * back.devicePixelRatio());
    canvas.setDevicePixelRatio(back.devicePixelRatio());
    canvas.fill(QColor(0x80, 0x80, 0x80));
    QPainter p(&canvas);
    const qreal backX = (logical.width() - back.deviceIndependentSize().width()) / 2;
    p.drawPixmap(QPointF(backX, 0), back);
    // The window dims behind its sheet, which hangs from the top edge.
    p.fillRect(QRectF(QPointF(backX, 0), back.deviceIndependentSize()), QColor(0, 0, 0, 60));
    const QRectF sheetRect(QPointF((logical.width() - front.deviceIndependentSize().width()) / 2, 12),
                           front.deviceIndependentSize());
    p.setPen(QPen(QColor(0, 0, 0, 90), 1));
    // The outline falls just outside the sheet, on all four sides.
    p.drawRect(sheetRect.adjusted(-1, -1, 0, 0));
    p.drawPixmap(sheetRect.topLeft(), front);
    p.end();
    return canvas.save(path) ? path : QString();
}

QString saveDesktopScreenshot(const QString &name)
{
    const QString path = outputPath(name);
    QScreen *screen = QGuiApplication::primaryScreen();
    if (path.isEmpty() || !screen)
        return {};
    // Without a compositor the window manager and the window repaint after
    // a move on their own time: take the picture once it has stopped changing.
    QImage shown;
    // Two matches in a row mean three equal grabs. The loop gives up after 60 rounds, about 3
    // seconds, and saves the last grab anyway.
    int unchanged = 0;
    for (int i = 0; i < 60 && unchanged < 2; ++i) {
        QTest::qWait(50);
        const QImage now = screen->grabWindow(0).toImage();
        unchanged = now == shown ? unchanged + 1 : 0;
        shown = now;
    }
    return shown.save(path) ? path : QString();
}

} // namespace tarvo::test
