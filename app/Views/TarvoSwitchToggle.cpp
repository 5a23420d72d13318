/*
 * Draws an on/off switch from two separate values: the state m_on, and the knob position
 * m_progress, which the animation carries towards it. A click only emits flipRequested() with the
 * opposite state; the owner answers through setOn(), which starts the slide. Each animation step
 * stores the new progress and repaints, and paintEvent() derives both the knob's place and the
 * capsule's colour from it.
 */
#include "app/Views/TarvoSwitchToggle.h"

#include "app/Views/TarvoUI.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace tarvo {

namespace {

QColor mix(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

} // namespace

TarvoSwitchToggle::TarvoSwitchToggle(QWidget *parent)
    : QAbstractButton(parent),
      m_onColor(TarvoUI::actionBlue()),
      m_offColor(TarvoUI::inactiveGray()),
      m_animation(new QVariantAnimation(this))
{
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::TabFocus);
    m_animation->setDuration(150);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_progress = v.toReal();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, [this] { emit flipRequested(!m_on); });
}

void TarvoSwitchToggle::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    const qreal target = on ? 1.0 : 0.0;
    // Stopped before the jump below, or a slide still running would go on overwriting m_progress.
    m_animation->stop();
    if (m_animation->duration() <= 0 || !isVisible()) {
        m_progress = target;
        update();
        return;
    }
    // Starts from where the knob is now, so a reversal halfway does not jump: turned off at 0.4,
    // it slides from 0.4 to 0.
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(target);
    m_animation->start();
}

void TarvoSwitchToggle::setOnColor(const QColor &color)
{
    m_onColor = color;
    update();
}

void TarvoSwitchToggle::setOffColor(const QColor &color)
{
    m_offColor = color;
    update();
}

void TarvoSwitchToggle::setAnimationDuration(int milliseconds)
{
    // At 0, setOn() places the knob at once; negative values count as 0.
    m_animation->setDuration(qMax(0, milliseconds));
}

// Only the capsule takes presses: the focus margin around it and the corners outside its round
// ends do not.
bool TarvoSwitchToggle::hitButton(const QPoint &pos) const
{
    QPainterPath capsule;
    const QRectF shape = track();
    capsule.addRoundedRect(shape, shape.height() / 2.0, shape.height() / 2.0);
    return capsule.contains(pos);
}

void TarvoSwitchToggle::keyPressEvent(QKeyEvent *event)
{
    if (TarvoUI::clickOnReturn(*this, *event))
        return;
    QAbstractButton::keyPressEvent(event);
}

void TarvoSwitchToggle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.5);

    const QRectF shape = track();
    p.setPen(Qt::NoPen);
    p.setBrush(mix(m_offColor, m_onColor, m_progress));
    p.drawRoundedRect(shape, 12, 12);

    // Knob: 20 x 20, 2 from the leading edge when off, 18 when on.
    const qreal x = shape.left() + 2 + 16 * m_progress;
    // The travel of 16 is the capsule's 40 less the knob's 20 and a gap of 2 at both ends. At
    // progress 0.5, x is 3 + 2 + 8 = 13.
    const QRectF knob(x, shape.top() + 2, 20, 20);
    // The shadow is the knob's own circle one lower, painted first so that only its bottom edge
    // shows.
    p.setBrush(QColor(0, 0, 0, int(0.18 * 255)));
    p.drawEllipse(knob.translated(0, 1));
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
    // Also while off for a moment: the focus waits for it (ControlPanel).
    if (TarvoUI::showsFocus(this))
        TarvoUI::paintFocusRing(p, shape.adjusted(-focusMargin, -focusMargin, focusMargin, focusMargin),
                                12 + focusMargin, palette());
}

} // namespace tarvo
