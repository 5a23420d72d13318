#pragma once

#include "TarvoMacCore/TunnelMode.h"

#include <QWidget>

namespace tarvo {

// The two-segment routing-mode picker ("Rule", "Global"). It only reports
// the segment pressed (modeChosen); its owner sets the selection it shows.
// Disabled, it takes no pointer input and is drawn faded.
class PersistentModePicker : public QWidget {
    Q_OBJECT
public:
    explicit PersistentModePicker(QWidget *parent = nullptr);

    TunnelMode selection() const { return m_selection; }
    void setSelection(TunnelMode mode);

    // The segment under a point, for tests and hit testing.
    std::optional<TunnelMode> segmentAt(const QPoint &pos) const;
    QRect segmentRect(TunnelMode mode) const;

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

private:
    TunnelMode m_selection = TunnelMode::rule;
    std::optional<TunnelMode> m_pressed;
    bool m_pressInside = false;
};

} // namespace tarvo
