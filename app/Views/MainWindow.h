#pragma once

#include "app/Views/ContentView.h"

#include <QMainWindow>

namespace tarvo {

class AppViewModel;

// The one window of the application: the content view, centred at its
// fixed width, under the title "TarvoTun <version> (<build>)".
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(AppViewModel *viewModel, ContentView::Options options = {}, QWidget *parent = nullptr);

    ContentView *content() const { return m_content; }

    // Loads the font database and the faces the window's texts use, the
    // largest single cost of building it. Needs the application object but
    // nothing of the controller, so the entry runs it while the stored
    // state is still being read.
    static void prepareText();

    // "TarvoTun <short version> (<build>)", shorter when parts are missing.
    static QString windowTitleFor(const QString &shortVersion, const QString &build);

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The content's width by 700 high when the width is off by more than 8.
    void applySize();

    ContentView *m_content;
};

} // namespace tarvo
