#pragma once

#include <QPalette>
#include <QString>

class QWidget;

namespace tarvo::test {

// A dark palette close to a desktop's dark theme, for screenshots and tests.
QPalette darkPalette();
QPalette lightPalette();

// Lays the widget out, renders it with grab() and writes
// <build>/screenshots/<name>.png; returns the file path (empty on failure).
QString saveScreenshot(QWidget *widget, const QString &name);
// The window with a sheet or alert hanging over it, as one picture.
QString saveScreenshotWithSheet(QWidget *window, QWidget *sheet, const QString &name);

// The whole screen as the display server shows it, window-manager frames
// and all (meaningful on a real X server, where it grabs the root window).
QString saveDesktopScreenshot(const QString &name);

} // namespace tarvo::test
