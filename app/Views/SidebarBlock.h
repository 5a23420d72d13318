#pragma once

#include <QFrame>

class QVBoxLayout;

namespace tarvo {

// A card of the control panel: its content in a column (spacing 10) with an
// inner margin of 16 on a softly filled rounded rectangle.
class SidebarBlock : public QFrame {
    Q_OBJECT
public:
    explicit SidebarBlock(QWidget *parent = nullptr);

    QVBoxLayout *content() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_layout;
};

} // namespace tarvo
