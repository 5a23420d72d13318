/*
 * Turns a ring of spokes by moving the brightest one a step every 90 ms, so a full turn takes 8 *
 * 90 = 720 ms. The timer runs from the show event to the hide event, so a hidden spinner causes no
 * wakeups.
 */
#include "app/Views/Spinner.h"

#include "app/Views/TarvoUI.h"

#include <QPainter>
#include <QTimer>

namespace tarvo {

namespace {
constexpr int kSpokes = 8;
}

Spinner::Spinner(int diameter, QWidget *parent) : QWidget(parent), m_diameter(diameter), m_timer(new QTimer(this))
{
    setFixedSize(diameter, diameter);
    m_timer->setInterval(90);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % kSpokes;
        update();
    });
}

void Spinner::showEvent(QShowEvent *event)
{
    m_timer->start();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent *event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const qreal r = m_diameter / 2.0;
    QPen pen(TarvoUI::primary(palette()), qMax(1.5, m_diameter / 9.0));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // Steps since spoke i was brightest; adding kSpokes keeps it from going negative. Step 1
        // and spoke 3 give (1 - 3 + 8) % 8 = 6, hence alpha 0.34.
        const int age = (m_step - i + kSpokes) % kSpokes;
        QColor c = pen.color();
        c.setAlphaF(float(1.0 - age * 0.11));
        QPen spoke = pen;
        spoke.setColor(c);
        p.setPen(spoke);
        p.save();
        p.rotate(360.0 * i / kSpokes);
        p.drawLine(QPointF(0, -r * 0.45), QPointF(0, -r * 0.9));
        p.restore();
    }
}

} // namespace tarvo
