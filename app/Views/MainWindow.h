#pragma once

#include <QMainWindow>

namespace tarvo {

// The one window of the application.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    // "TarvoTun <short version> (<build>)", shorter when parts are missing.
    static QString windowTitleFor(const QString &shortVersion, const QString &build);
};

} // namespace tarvo
