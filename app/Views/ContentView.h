#pragma once

#include "TarvoMacCore/DiagnosticLogEntry.h"
#include "app/Views/AppLogSheets.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QDialog;

class QVariantAnimation;

namespace tarvo {

class AppViewModel;
class ControlPanel;
class NodeListCard;
class TextBlock;

// The window's content: the node list and the control panel side by side
// (320 + divider + 280 = 601 wide, at least 640 high), the status banner over
// their top, the import progress box in the middle, the window's sheets and
// its one notice alert. It draws what the controller publishes and calls it;
// of its own it knows only which sheet is open.
class ContentView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        int bannerAnimationMilliseconds = 250;
        int switchAnimationMilliseconds = 150;
        // Builders of the import and settings sheets; a sheet without one is not shown.
        std::function<QDialog *(AppViewModel *, QWidget *parent)> makeImportSheet;
        std::function<QDialog *(AppViewModel *, QWidget *parent)> makeSettingsSheet;
    };

    // The fixed width of the two columns.
    static constexpr int contentWidth = 601;

    ContentView(AppViewModel *viewModel, Options options, QWidget *parent = nullptr);
    ~ContentView() override;

    NodeListCard *nodeList() const { return m_nodes; }
    ControlPanel *controlPanel() const { return m_panel; }
    QWidget *statusBanner() const { return m_banner; }
    QWidget *importProgressBox() const { return m_progress; }
    QMessageBox *noticeAlert() const { return m_alert; }
    QDialog *importSheet() const { return m_importSheet; }
    QDialog *settingsSheet() const { return m_settingsSheet; }
    AppLogListSheet *appLogSheet() const { return m_appLogSheet; }
    AppLogDetailSheet *appLogDetailSheet() const { return m_detailSheet; }
    // 1 when the banner is fully in, 0 when gone.
    qreal bannerProgress() const { return m_bannerProgress; }

    void presentSettingsSheet();
    void presentAppLogSheet();
    void presentAppLogDetail(const DiagnosticLogEntry &entry);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The controls along the top of the columns, which the banner covers.
    QList<QWidget *> headerControls() const;
    void syncBanner();
    void placeOverlays();
    void syncImportSheet();
    void syncAlert();

    AppViewModel *m_vm;
    Options m_options;
    NodeListCard *m_nodes;
    ControlPanel *m_panel;
    QWidget *m_banner;
    TextBlock *m_bannerText;
    QWidget *m_progress;
    QVariantAnimation *m_bannerAnimation;
    qreal m_bannerProgress = 0;
    QPointer<QMessageBox> m_alert;
    std::optional<QUuid> m_alertID;
    QPointer<QDialog> m_importSheet;
    QPointer<QDialog> m_settingsSheet;
    QPointer<AppLogListSheet> m_appLogSheet;
    QPointer<AppLogDetailSheet> m_detailSheet;
};

} // namespace tarvo
