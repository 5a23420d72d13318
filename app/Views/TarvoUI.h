#pragma once

#include <utility>

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPoint>

class QAbstractButton;
class QKeyEvent;
class QWidget;

class QAbstractScrollArea;
class QScrollArea;
class QPainter;
class QRectF;

namespace tarvo {

// The window's own look: four named colours, the text styles, and the label
// colours taken from the palette so that light and dark both work.
class TarvoUI {
public:
    // smallControl: the label of a control at the small control size.
    enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption,
                           caption2, smallControl };
    enum class Weight { regular, medium, semibold, bold };
    // A colour taken from the palette each time it is drawn, or a fixed one.
    enum class ColorRole { primary, secondary, fixed };

    TarvoUI() = delete;

    static QColor actionBlue() { return QColor::fromRgbF(0, 0.478f, 1); }
    static QColor connectedGreen() { return QColor::fromRgbF(0.204f, 0.78f, 0.349f); }
    static QColor pasteAmber() { return QColor::fromRgbF(0.94f, 0.58f, 0.11f); }
    static QColor inactiveGray() { return QColor::fromRgbF(0.55f, 0.55f, 0.58f); }
    // The system's green and red, a little brighter on a dark background.
    static QColor systemGreen(const QPalette &palette);
    static QColor systemRed(const QPalette &palette);
    static QColor systemOrange(const QPalette &palette);

    // A text style's font, scaled from the application font so that the
    // body style is the desktop's own text size.
    static QFont font(TextStyle style, Weight weight = Weight::regular);
    static QFont monospaced(TextStyle style, Weight weight = Weight::regular);

    static QColor primary(const QPalette &palette);
    static QColor secondary(const QPalette &palette);
    static QColor tertiary(const QPalette &palette);
    // Fill of a card: a little off the window background, in either theme.
    static QColor cardBackground(const QPalette &palette);
    static QColor separator(const QPalette &palette);
    static bool isDark(const QPalette &palette);
    // The colour of a role in `palette`; `fixed` gives `fixedColor`.
    static QColor resolve(ColorRole role, const QPalette &palette, const QColor &fixedColor = {});

    static QColor withAlpha(QColor color, qreal alpha);

    // A slim scroll indicator without arrows, grey enough for either theme.
    static void useSlimScrollBar(QAbstractScrollArea *area);
    // Scrolls a control inside `area` into view when the keyboard gives it
    // the focus from wherever it comes (Qt does so only for a Tab pressed
    // inside the area), so the ring of every Tab stop is seen.
    static void scrollFocusIntoView(QScrollArea *area);

    // A tool tip that shows `text` verbatim. Qt lays out a tip as HTML when
    // it merely looks like HTML, so text from data is escaped into a
    // paragraph that keeps its spaces and line breaks, laid out on the
    // lines it has, as Qt shows a plain tip.
    static QString plainTextToolTip(const QString &text);
    // The same, its lines broken (between words where it can, else anywhere)
    // so that none is wider than `maxLineWidth` pixels in the tip's font.
    static QString plainTextToolTip(const QString &text, int maxLineWidth);
    // Where the lines of one paragraph start and how long they are, wrapped
    // at `width` between words where it can and anywhere in a longer run.
    // Each line keeps the space it breaks at; no line for an empty one.
    static QList<std::pair<qsizetype, qsizetype>> wrappedLines(const QString &paragraph, const QFont &font, int width);
    // The widest line a tip shown at `globalPos` may have: half of that
    // screen's width, so the tip always fits on it.
    static int toolTipLineWidth(const QPoint &globalPos);

    // The keyboard focus ring of the custom controls: a band in the
    // palette's highlight colour, separated from the control's own fill by a
    // thin line of the window colour, drawn just inside `bounds`.
    static void paintFocusRing(QPainter &painter, const QRectF &bounds, qreal radius, const QPalette &palette);

    // The keys that act on a focused control: Space, Return, Enter, Select.
    static bool isActivationKey(const QKeyEvent &event);
    // Return and Enter click a focused button as on the desktop's own
    // buttons (Space is the button's own); true when the key was used.
    static bool clickOnReturn(QAbstractButton &button, QKeyEvent &event);
    // The same for a button whose key handling is not ours (a QPushButton
    // outside a dialog's default handling): Return clicks it while focused.
    static void takeReturnAsClick(QAbstractButton *button);

    // Turns `control` on or off without letting the keyboard focus wander.
    // Qt hands the focus of a control that turns off to the next one in the
    // Tab chain, where the next Space acts on something else. Here the focus
    // waits on a stand-in of the control (no Tab stop of its own, right after
    // the control in the chain, taking no keys) and comes back when the
    // control is on again, unless the user has moved it meanwhile.
    static void setEnabledKeepingFocus(QWidget *control, bool enabled);
    // True while `control` is off and its stand-in keeps the focus for it:
    // it draws its ring as it would with the focus.
    static bool holdsFocus(const QWidget *control);
    static bool showsFocus(const QWidget *control);

    // Whether the latest press came from the keyboard rather than a pointer.
    // A sheet opened by a key shows the ring on its first control at once;
    // one opened by a click shows none until Tab is pressed.
    static void followInputKind();
    static bool lastInputWasKeyboard();
};

} // namespace tarvo
