#pragma once

#include "app/Views/SymbolImage.h"
#include "app/Views/SymbolView.h"
#include "app/Views/TarvoUI.h"
#include "app/Views/TextBlock.h"

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QHBoxLayout;
class QMessageBox;
class QPushButton;
class QScrollArea;

namespace tarvo {

// The colour a sheet's text takes, read from the palette whenever it changes
// so that a switch between light and dark recolours every sheet in place.
enum class TextTone { primary, secondary, accent, orange, red };

QColor toneColor(TextTone tone, const QPalette &palette);

// Plain text in one of the tones, at an opacity of its own; dimmed while disabled.
class SheetText : public TextBlock {
    Q_OBJECT
public:
    SheetText(const QString &text, const QFont &font, TextTone tone = TextTone::primary, QWidget *parent = nullptr);

    TextTone tone() const { return m_tone; }
    void setTone(TextTone tone);
    // Multiplies the tone's colour: 0.45 for a greyed-out row.
    void setOpacity(qreal opacity);
    qreal opacity() const { return m_opacity; }

    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void recolor();

    TextTone m_tone;
    qreal m_opacity = 1;
};

// A button without a bezel whose label is whatever its layout holds; it
// shows only a faint fill while pressed and a focus ring when tabbed to.
class PlainButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PlainButton(QWidget *parent = nullptr);

    // Adds a label widget that lets presses through to the button.
    void addLabelWidget(QWidget *widget, int stretch = 0);
    QHBoxLayout *labelLayout() const { return m_row; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QHBoxLayout *m_row;
};

// A button drawn as a link: its text in the accent colour, nothing else.
class LinkButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit LinkButton(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

// A one-point line across its container in the separator colour.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The header row of a sheet: the title, flexible space and the done button,
// which rejects the sheet as the Escape key does (and Return while it has
// the focus). Returns that button.
QPushButton *addSheetHeader(QBoxLayout *column, QDialog *sheet, const QString &title, TarvoUI::TextStyle titleStyle,
                            const QString &doneText, const QMargins &margins);

// A vertical scroll area without a frame whose content is `content`, kept
// at the area's width so that text wraps instead of scrolling sideways. It
// is no Tab stop: it brings the control that takes the focus into view.
QScrollArea *sheetScrollArea(QWidget *content);

// Draws the window's focus ring (TarvoUI::paintFocusRing) over `widget` while
// it holds the focus, for controls that draw none of their own.
void addFocusRing(QWidget *widget, qreal radius);

// Makes `dialog` a sheet of its parent's window: no window-manager frame (its
// own header has the title and the close control), window-modal, an outline
// of its own, hanging from the top of the parent's window and following it
// when that moves or resizes, always inside the screen's available area (a
// sheet wider than a window at the screen's edge moves in). Opened by a key,
// it shows the focus ring on its first control at once. Alerts over the
// window use it too.
void attachSheet(QDialog *dialog);
// An alert presented the same way, as wide as an alert without a title bar
// needs to be so that its message does not wrap into a narrow column.
void attachAlert(QMessageBox *alert);

// Opens `sheet` as a sheet over its parent, to be deleted once closed, and
// keeps it in `slot`, which `owner` holds. The slot is free as soon as the
// sheet closes, not when it is deleted later, so the same sheet can open
// again at once; `onClose` runs then.
template <typename Sheet>
void presentSheet(QObject *owner, QPointer<Sheet> &slot, Sheet *sheet, std::function<void()> onClose = {})
{
    slot = sheet;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    attachSheet(sheet);
    QObject::connect(sheet, &QDialog::finished, owner, [&slot, sheet, onClose = std::move(onClose)] {
        if (slot == sheet)
            slot = nullptr;
        if (onClose)
            onClose();
    });
    sheet->open();
}

} // namespace tarvo
