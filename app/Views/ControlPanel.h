#pragma once

#include <QWidget>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace tarvo {

class AppViewModel;
class LogSidebar;
class PersistentModePicker;
class Spinner;
class StyledButton;
class TarvoSwitchToggle;
class TextBlock;

// The right-hand column: the subscription row, the status card with the
// connection switch, the mode picker and the recent log. It holds no state:
// every redraw reads the controller, every control calls it.
class ControlPanel : public QWidget {
    Q_OBJECT
public:
    ControlPanel(AppViewModel *viewModel, QWidget *parent = nullptr);

    void setSwitchAnimationDuration(int milliseconds);
    LogSidebar *logSidebar() const { return m_logs; }

    // For tests: the controls as the user sees them.
    TextBlock *subscriptionText() const { return m_subscription; }
    StyledButton *plusButton() const { return m_plus; }
    QToolButton *refreshButton() const { return m_refresh; }
    bool isRefreshSpinning() const;
    QLabel *expiryLabel() const { return m_expiry; }
    TextBlock *nodeNameText() const { return m_nodeName; }
    QLabel *statusTitle() const { return m_statusTitle; }
    TextBlock *statusDetailText() const { return m_statusDetail; }
    TarvoSwitchToggle *connectionSwitch() const { return m_switch; }
    PersistentModePicker *modePicker() const { return m_picker; }

    // Colour of the expiry line for the controller's tone.
    QColor expiryColor() const;

private:
    void refresh();

    AppViewModel *m_vm;
    TextBlock *m_subscription;
    StyledButton *m_plus;
    QWidget *m_expiryRow;
    QToolButton *m_refresh;
    QStackedWidget *m_refreshLabel;
    Spinner *m_spinner;
    QLabel *m_expiry;
    TextBlock *m_nodeName;
    QLabel *m_statusTitle;
    TextBlock *m_statusDetail;
    TarvoSwitchToggle *m_switch;
    PersistentModePicker *m_picker;
    LogSidebar *m_logs;
};

} // namespace tarvo
