#pragma once

#include "TarvoMacCore/TunnelMode.h"

#include <QWidget>

namespace tarvo {

// The two-segment routing-mode picker ("Rule", "Global"). It only reports
// the segment pressed (modeChosen); its owner sets the selection it shows.
// Disabled, it takes no pointer input and is drawn faded. From the keyboard
// it is one Tab stop: the arrow keys move a focus ring between the segments
// and Space or Return presses the one it is on (moving alone changes no
// mode, which may reload a running tunnel).
class PersistentModePicker : public QWidget {
    Q_OBJECT
public:
    explicit PersistentModePicker(QWidget *parent = nullptr);

    TunnelMode selection() const { return m_selection; }
    void setSelection(TunnelMode mode);

    // The segment under a point, for tests and hit testing.
    std::optional<TunnelMode> segmentAt(const QPoint &pos) const;
    QRect segmentRect(TunnelMode mode) const;
    // The segment the keyboard is on while the picker has focus.
    TunnelMode focusedSegment() const { return m_focused; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Pressing a segment, the selected one included.
    void modeChosen(TunnelMode mode);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void updateAccessibleName();
    // The keyboard's segment back on the chosen one, as focus comes or goes.
    void focusSelection();

    TunnelMode m_selection = TunnelMode::rule;
    std::optional<TunnelMode> m_pressed;
    bool m_pressInside = false;
    TunnelMode m_focused = TunnelMode::rule;
};

} // namespace tarvo
