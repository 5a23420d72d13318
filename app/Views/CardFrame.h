#pragma once

#include <QFrame>

namespace tarvo {

// A container with a softly filled rounded rectangle behind its content.
class CardFrame : public QFrame {
    Q_OBJECT
public:
    explicit CardFrame(QWidget *parent = nullptr, qreal cornerRadius = 10);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_radius;
};

} // namespace tarvo
