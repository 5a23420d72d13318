#pragma once

#include <QAbstractButton>
#include <QColor>

class QVariantAnimation;

namespace tarvo {

// The connection switch: a 40 x 24 capsule with a sliding knob, in a margin
// that holds its keyboard focus ring. It never
// flips itself: a click asks its owner (flipRequested), and only setOn()
// moves the knob, so the switch cannot disagree with what the owner shows.
class TarvoSwitchToggle : public QAbstractButton {
    Q_OBJECT
public:
    explicit TarvoSwitchToggle(QWidget *parent = nullptr);

    bool isOn() const { return m_on; }
    // Moves the knob; animated over the animation duration when the widget is visible.
    void setOn(bool on);

    void setOnColor(const QColor &color);
    void setOffColor(const QColor &color);
    QColor onColor() const { return m_onColor; }
    QColor offColor() const { return m_offColor; }

    void setAnimationDuration(int milliseconds);
    // 0 = fully off, 1 = fully on; between the two while sliding.
    qreal knobProgress() const { return m_progress; }

    static constexpr int focusMargin = 3;
    // The capsule inside the widget.
    static QRectF track() { return {focusMargin, focusMargin, 40, 24}; }

    QSize sizeHint() const override { return {40 + 2 * focusMargin, 24 + 2 * focusMargin}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void flipRequested(bool wantsOn);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    bool m_on = false;
    qreal m_progress = 0;
    QColor m_onColor;
    QColor m_offColor;
    QVariantAnimation *m_animation;
};

} // namespace tarvo
