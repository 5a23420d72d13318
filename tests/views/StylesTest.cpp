/*
 * Exercises the shared controls and drawing helpers: the switch, the mode picker, styled buttons,
 * symbols, text blocks and colour roles. The switch and the picker only report a press through a
 * signal, and their shown state changes when the owner calls the setter, so those tests check the
 * signal and the state apart. Drawing is checked by counting or comparing pixels in images
 * rendered off the screen. The gallery test puts the controls into one picture per theme.
 */
#include "app/Views/CardFrame.h"
#include "app/Views/PersistentModePicker.h"
#include "app/Views/StyledButton.h"
#include "app/Views/SymbolImage.h"
#include "app/Views/TarvoSwitchToggle.h"
#include "app/Views/SymbolView.h"
#include "app/Views/TarvoUI.h"
#include "app/Views/TextBlock.h"
#include "views/Screenshots.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QRawFont>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>


using namespace tarvo;

TEST(Styles, SwitchAsksItsOwnerAndOnlySetOnMovesTheKnob)
{
    TarvoSwitchToggle toggle;
    // With no duration setOn() moves the knob at once, so its progress can be read on the next
    // line.
    toggle.setAnimationDuration(0);
    toggle.show();
    QSignalSpy asked(&toggle, &TarvoSwitchToggle::flipRequested);
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(20, 12));
    ASSERT_EQ(asked.count(), 1);
    // The signal carries the state asked for, not the present one: an off switch sends true, and
    // an on switch sends false further down.
    EXPECT_TRUE(asked.at(0).at(0).toBool());
    EXPECT_FALSE(toggle.isOn()); // the owner decides
    EXPECT_EQ(toggle.knobProgress(), 0.0);

    toggle.setOn(true);
    EXPECT_EQ(toggle.knobProgress(), 1.0);
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(20, 12));
    EXPECT_FALSE(asked.at(1).at(0).toBool());

    toggle.setEnabled(false);
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(20, 12));
    // Still the two presses made while it was enabled.
    EXPECT_EQ(asked.count(), 2);
    // Outside the capsule's rounded ends nothing reacts.
    toggle.setEnabled(true);
    // The point lies within the widget's rectangle but in the corner cut off by the rounding. The
    // switch is enabled again first, so being disabled cannot be what swallows the press.
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(asked.count(), 2);
}

TEST(Styles, SwitchSlidesWhenAnimated)
{
    TarvoSwitchToggle toggle;
    toggle.setAnimationDuration(150);
    toggle.show();
    toggle.setOn(true);
    // Read before any events are processed, so the slide has had no chance to finish.
    EXPECT_LT(toggle.knobProgress(), 1.0); // starts where it was
    // The wait ends as soon as the knob arrives; the long limit only leaves room for a slow
    // machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return toggle.knobProgress() == 1.0; }, 10000));
}

TEST(Styles, ModePickerReportsPressesOnlyWhileEnabled)
{
    PersistentModePicker picker;
    picker.resize(200, 28);
    picker.show();
    QSignalSpy chosen(&picker, &PersistentModePicker::modeChosen);
    // Segment rectangles follow the widget's size, so they are read after the resize.
    const QPoint global = picker.segmentRect(TunnelMode::global).center();
    const QPoint rule = picker.segmentRect(TunnelMode::rule).center();

    QTest::mouseClick(&picker, Qt::LeftButton, {}, global);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).value<TunnelMode>(), TunnelMode::global);
    EXPECT_EQ(picker.selection(), TunnelMode::rule); // shown only when the owner sets it

    // The unselected segment is clickable over its whole width, edges included.
    QTest::mouseClick(&picker, Qt::LeftButton, {}, picker.segmentRect(TunnelMode::global).topRight());
    QTest::mouseClick(&picker, Qt::LeftButton, {}, rule); // the selected one reports too
    // One press on the centre, one on the edge and one on the segment already selected.
    EXPECT_EQ(chosen.count(), 3);

    picker.setSelection(TunnelMode::global);
    EXPECT_EQ(picker.selection(), TunnelMode::global);

    picker.setEnabled(false);
    QTest::mouseClick(&picker, Qt::LeftButton, {}, rule);
    EXPECT_EQ(chosen.count(), 3);
}

TEST(Styles, DisabledButtonsAreGreyAndNeverLookPressed)
{
    for (auto look : {StyledButton::Look::prominentIcon, StyledButton::Look::tintedBordered}) {
        StyledButton button(look, TarvoUI::pasteAmber());
        button.setText("Paste");
        button.show();
        EXPECT_EQ(button.effectiveColor(), TarvoUI::pasteAmber());
        // Taken before the press, as the value to compare with both while down and once disabled.
        const qreal resting = button.fillOpacity();
        button.setDown(true);
        // The looks answer a press in opposite ways: the prominent icon's fill gets fainter, the
        // tinted one's gets stronger. The operands swap with the look so that one check covers
        // both.
        EXPECT_LT(look == StyledButton::Look::prominentIcon ? button.fillOpacity() : resting,
                  look == StyledButton::Look::prominentIcon ? resting : button.fillOpacity());
        button.setEnabled(false);
        EXPECT_EQ(button.effectiveColor(), TarvoUI::inactiveGray());
        // The button was disabled while held down with no release in between, so disabling alone
        // has to bring back the resting fill.
        EXPECT_EQ(button.fillOpacity(), resting);
    }
}

TEST(Styles, SymbolsAreCrispAtEveryScale)
{
    // Each symbol leaves ink, and a 2x rendering is not a blown-up 1x one.
    for (int s = int(Symbol::plus); s <= int(Symbol::listBulletRectangle); ++s) {
        // The loop walks the enum by number from its first to its last named bound. A symbol added
        // outside these bounds is not tested here, and a gap between them would give a value that
        // names no symbol.
        const QIcon icon = SymbolImage::icon(Symbol(s), Qt::black);
        QPixmap x1 = icon.pixmap(QSize(24, 24), 1.0);
        QPixmap x2 = icon.pixmap(QSize(24, 24), 2.0);
        // A pixmap's size is in device pixels: 24 at a ratio of 2.0 makes 48.
        EXPECT_EQ(x2.size(), QSize(48, 48)) << s;
        EXPECT_EQ(x2.devicePixelRatio(), 2.0);
        const QImage img = x2.toImage();
        int ink = 0;
        // Counts the pixels that are more than about half opaque, so faint smoothing at the edges
        // does not pass for a symbol. More than 20 of the 48 * 48 = 2304 are needed.
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                ink += qAlpha(img.pixel(x, y)) > 128;
        EXPECT_GT(ink, 20) << "symbol " << s << " drew nothing";
        // Equal images would mean the larger one was stretched from the smaller and not drawn at
        // its own size.
        EXPECT_NE(x1.toImage().scaled(48, 48), img) << s;
    }
}

TEST(Styles, GalleryScreenshots)
{
    for (const bool dark : {false, true}) {
        QWidget gallery;
        gallery.setPalette(dark ? test::darkPalette() : test::lightPalette());
        // Paints the palette's window colour behind the controls, so the picture shows the theme's
        // background.
        gallery.setAutoFillBackground(true);
        auto *grid = new QGridLayout(&gallery);
        int row = 0;
        // The controls start without a parent; adding them to the layout hands them to the
        // gallery, which deletes them at the end of each pass.
        auto *off = new TarvoSwitchToggle;
        auto *on = new TarvoSwitchToggle;
        // Must come before setOn(), or the picture could catch the knob on its way.
        on->setAnimationDuration(0);
        on->setOn(true);
        auto *connected = new TarvoSwitchToggle;
        connected->setAnimationDuration(0);
        connected->setOnColor(TarvoUI::connectedGreen());
        connected->setOn(true);
        auto *disabled = new TarvoSwitchToggle;
        disabled->setEnabled(false);
        grid->addWidget(off, row, 0);
        grid->addWidget(on, row, 1);
        grid->addWidget(connected, row, 2);
        // The last control of a row advances the counter, so a control added after it lands in the
        // next row.
        grid->addWidget(disabled, row++, 3);
        auto *picker = new PersistentModePicker;
        auto *pickerOff = new PersistentModePicker;
        pickerOff->setSelection(TunnelMode::global);
        pickerOff->setEnabled(false);
        grid->addWidget(picker, row, 0, 1, 2);
        grid->addWidget(pickerOff, row++, 2, 1, 2);
        auto *plus = new StyledButton(StyledButton::Look::prominentIcon, TarvoUI::actionBlue());
        plus->setSymbol(Symbol::plus);
        auto *plusOff = new StyledButton(StyledButton::Look::prominentIcon, TarvoUI::actionBlue());
        plusOff->setSymbol(Symbol::plus);
        plusOff->setEnabled(false);
        auto *paste = new StyledButton(StyledButton::Look::tintedBordered, TarvoUI::pasteAmber());
        paste->setSymbol(Symbol::docOnClipboard);
        paste->setText("Paste QR Image");
        auto *pasteOff = new StyledButton(StyledButton::Look::tintedBordered, TarvoUI::pasteAmber());
        pasteOff->setText("Paste QR Image");
        pasteOff->setEnabled(false);
        grid->addWidget(plus, row, 0);
        grid->addWidget(plusOff, row, 1);
        grid->addWidget(paste, row, 2);
        grid->addWidget(pasteOff, row++, 3);
        auto *card = new CardFrame;
        auto *cardLayout = new QGridLayout(card);
        // Symbols are drawn into fixed pixmaps here, so the ink has to be picked from a palette
        // that is already set.
        const QColor ink = TarvoUI::primary(gallery.palette());
        for (int s = int(Symbol::plus); s <= int(Symbol::listBulletRectangle); ++s) {
            auto *l = new QLabel;
            l->setPixmap(SymbolImage::icon(Symbol(s), ink).pixmap(QSize(22, 22), 2.0));
            // Seven symbols to a row: number 9 goes to row 1, column 2.
            cardLayout->addWidget(l, s / 7, s % 7);
        }
        grid->addWidget(card, row++, 0, 1, 4);
        for (auto style : {TarvoUI::TextStyle::title3, TarvoUI::TextStyle::headline, TarvoUI::TextStyle::body,
                           TarvoUI::TextStyle::callout, TarvoUI::TextStyle::caption}) {
            auto *l = new QLabel("Text style sample — Rule / Global");
            l->setFont(TarvoUI::font(style));
            grid->addWidget(l, row++, 0, 1, 4);
        }
        // Needs all rows in place, as the height is the sum the layout asks for.
        gallery.resize(460, gallery.sizeHint().height());
        EXPECT_FALSE(test::saveScreenshot(&gallery, dark ? "styles-dark" : "styles-light").isEmpty());
    }
}

TEST(Styles, TextBlocksLimitLinesAndElideOnlyWhatDoesNotFit)
{
    const QFont font = TarvoUI::font(TarvoUI::TextStyle::body);
    const QFontMetrics fm(font);
    struct Case {
        QString text;
        // Zero sets no limit: the case that passes 0 keeps both of its lines.
        int maxLines;
        Qt::TextElideMode elide;
        int width;
        int expectedLines;
        bool elided;
    };
    const QString longWords = QStringLiteral("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu");
    const QString exact = QStringLiteral("Expires: \u2014");
    // A hard break counts as a line when more than one is allowed, so three lines cut to two end
    // in an ellipsis. With a limit of one, "line\nbreak" is expected whole on a single line and
    // not cut at the break.
    const Case cases[] = {
        // Given the width it asks for, a line is not cut (-1: its size hint).
        {exact, 1, Qt::ElideRight, -1, 1, false},
        {longWords, 1, Qt::ElideRight, -1, 1, false},
        {longWords, 1, Qt::ElideMiddle, 160, 1, true},
        {longWords, 2, Qt::ElideRight, 90, 2, true},
        {QStringLiteral("one\ntwo\nthree"), 2, Qt::ElideRight, 300, 2, true},
        {QStringLiteral("one\ntwo"), 0, Qt::ElideRight, 300, 2, false},
        {QStringLiteral("line\nbreak"), 1, Qt::ElideRight, 300, 1, false},
    };
    for (const Case &c : cases) {
        TextBlock block;
        block.setFont(font);
        block.setMaximumLines(c.maxLines);
        block.setElideMode(c.elide);
        block.setText(c.text);
        const int width = c.width < 0 ? block.sizeHint().width() : c.width;
        const QStringList lines = block.visibleLines(width);
        // Stops at a wrong count, so the checks on the first line below have a line to read.
        ASSERT_EQ(lines.size(), c.expectedLines) << c.text.toStdString();
        // U+2026 is the ellipsis. None of the texts contains one, so finding it means the block
        // has cut something.
        EXPECT_EQ(lines.join(' ').contains(QChar(0x2026)), c.elided) << lines.join('|').toStdString();
        // One pixel over the width is tolerated.
        for (const QString &line : lines)
            EXPECT_LE(fm.horizontalAdvance(line), width + 1) << line.toStdString();
        if (c.elide == Qt::ElideMiddle && c.elided) {
            // Eliding in the middle has to keep both ends of the text.
            EXPECT_TRUE(lines.first().startsWith("alpha"));
            EXPECT_TRUE(lines.first().endsWith("mu"));
        }
    }
}

TEST(Styles, ChineseInALatinFaceKeepsTheLineOnItsBaseline)
{
    const QFont font = TarvoUI::font(TarvoUI::TextStyle::subheadline);
    // U+7248 is the first character of the Chinese prefix used below. If the face can draw it
    // itself, no fallback font takes part and there is nothing to test.
    if (QRawFont::fromFont(font).supportsCharacter(QChar(0x7248)))
        GTEST_SKIP() << "the face has Chinese glyphs of its own";
    const QFontMetrics fm(font);
    // The rows the digits after `prefix` are drawn on, as a block shows them.
    const auto digitRows = [&](const QString &prefix) {
        TextBlock block;
        block.setFont(font);
        block.setText(prefix + QStringLiteral("1.0.0 (1)"));
        // The height is the one the block asks for, so digits pushed down too far would be cut off
        // and change the result.
        block.resize(400, block.heightForWidth(400));
        QImage image(block.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // Draws without the window background: pixels that are not transparent afterwards come
        // from the text.
        block.render(&image, {}, {}, QWidget::DrawChildren);
        // First and last row with ink; -1 means none has been found.
        std::pair<int, int> rows{-1, -1};
        // Columns start just past the prefix's advance, so the prefix's own strokes are not
        // counted. The last row moves with each hit and the first is set once.
        for (int y = 0; y < image.height(); ++y)
            for (int x = fm.horizontalAdvance(prefix) + 1; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 0) {
                    rows.second = y;
                    if (rows.first < 0)
                        rows.first = y;
                }
        return rows;
    };
    // Chinese before them (from a fallback font with a taller ascent) moves
    // them neither down nor out of the block.
    const auto latin = digitRows(QStringLiteral("Version "));
    // Without this two blocks with no digits drawn would both give {-1, -1} and compare equal.
    ASSERT_GE(latin.first, 0);
    EXPECT_EQ(digitRows(QStringLiteral("版本 ")), latin);
}

TEST(Styles, RoleColoursAreReadFromThePaletteWhenDrawn)
{
    QWidget parent;
    parent.setPalette(test::lightPalette());
    auto *text = new TextBlock(&parent);
    text->setColorRole(TarvoUI::ColorRole::secondary);
    // No role is set on the symbol, so the check below also covers its default, the primary one.
    auto *symbol = new SymbolView(Symbol::gearshape, 16, &parent);
    const QPalette dark = test::darkPalette();
    // Only the parent's palette changes. The children have to pick up the new colours through
    // inheritance, so a colour stored when the role was set would still be the light one.
    parent.setPalette(dark);
    EXPECT_EQ(text->color(), TarvoUI::secondary(dark));
    EXPECT_EQ(symbol->color(), TarvoUI::primary(dark));
    text->setColor(Qt::red);
    parent.setPalette(test::lightPalette());
    EXPECT_EQ(text->color(), QColor(Qt::red)); // a fixed colour stays
}
