#pragma once

#include <QWidget>

class QLabel;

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
    StyledButton *refreshButton() const { return m_refresh; }
    bool isRefreshSpinning() const;
    TextBlock *expiryText() const { return m_expiry; }
    TextBlock *nodeNameText() const { return m_nodeName; }
    QLabel *statusTitle() const { return m_statusTitle; }
    TextBlock *statusDetailText() const { return m_statusDetail; }
    TarvoSwitchToggle *connectionSwitch() const { return m_switch; }
    PersistentModePicker *modePicker() const { return m_picker; }

    // Colour of the expiry line for the controller's tone.
    QColor expiryColor() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    AppViewModel *m_vm = nullptr;
    TextBlock *m_subscription = nullptr;
    StyledButton *m_plus = nullptr;
    QWidget *m_expiryRow = nullptr;
    StyledButton *m_refresh = nullptr;
    Spinner *m_spinner = nullptr;
    TextBlock *m_expiry = nullptr;
    TextBlock *m_nodeName = nullptr;
    QLabel *m_statusTitle = nullptr;
    TextBlock *m_statusDetail = nullptr;
    TarvoSwitchToggle *m_switch = nullptr;
    PersistentModePicker *m_picker = nullptr;
    LogSidebar *m_logs = nullptr;
};

} // namespace tarvo
