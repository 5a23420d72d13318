/*
 * Builds the About dialog as one column: a fixed header with the Done button, then a scrolling
 * stack of headings, paragraphs and link rows. The constructor takes its links and version as
 * values, which default to the build settings, so other values can be passed in. Each address goes
 * through linkURL() before a row is made, and a rejected one leaves no row behind. A click on a
 * row hands the parsed URL to the desktop. shownTexts() reads the finished layout back, so its
 * result follows the order in which the constructor adds the rows.
 */
#include "app/Views/AboutSheet.h"

#include "app/Views/SheetParts.h"
#include "TarvoMacCore/LocalizedText.h"

#include "TarvoBuildSettings.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarvo {

namespace {

constexpr char kCoreVersionLabel[] = "Xray 26.11.9";

SheetText *heading(const QString &text)
{
    return new SheetText(text, TarvoUI::font(TarvoUI::TextStyle::headline));
}

SheetText *paragraph(const QString &text, TarvoUI::TextStyle style = TarvoUI::TextStyle::body)
{
    return new SheetText(text, TarvoUI::font(style), TextTone::secondary);
}

// A row that opens its page outside the application; nothing when the
// address is not a URL.
PlainButton *linkRow(const AboutSheet::Link &link)
{
    const std::optional<QUrl> url = AboutSheet::linkURL(link.address);
    // Callers must expect null here: the constructor's addLink then skips both the layout and the
    // list of rows.
    if (!url)
        return nullptr;
    auto *row = new PlainButton;
    // shownTexts() reads a row's title back from this name, so it has to stay equal to the visible
    // title.
    row->setAccessibleName(link.title);
    row->setToolTip(TarvoUI::plainTextToolTip(url->toDisplayString()));
    row->setCursor(Qt::PointingHandCursor);
    auto *title = new SheetText(link.title, TarvoUI::font(TarvoUI::TextStyle::body));
    title->setMaximumLines(1);
    row->addLabelWidget(title, 1);
    auto *arrow = new SymbolView(Symbol::arrowUpRightSquare, QFontMetrics(title->font()).height() - 2);
    arrow->setColorRole(TarvoUI::ColorRole::secondary);
    row->addLabelWidget(arrow);
    // The URL is copied into the handler because `url` ends with this function. With the row as
    // context, the connection goes when the row does.
    QObject::connect(row, &QAbstractButton::clicked, row, [target = *url] { QDesktopServices::openUrl(target); });
    return row;
}

} // namespace

AboutSheet::Links AboutSheet::Links::standard()
{
    // Filled by position, and all six members have the same type: a swapped pair would still
    // compile and put a link under the wrong heading.
    return {
        {localized("Privacy Policy", "About link title"), QString::fromUtf8(TarvoBuildSettings::privacyPolicyURL)},
        {localized("Support", "About link title"), QString::fromUtf8(TarvoBuildSettings::supportURL)},
        {localized("Tarvo on GitHub", "About link title"), QString::fromUtf8(TarvoBuildSettings::sourceURL)},
        {localized("Xray-core License (MPL-2.0)", "About link title"),
         QStringLiteral("https://github.com/XTLS/Xray-core/blob/main/LICENSE")},
        {localized("libXray License (MIT)", "About link title"),
         QStringLiteral("https://github.com/XTLS/libXray/blob/main/LICENSE")},
        {localized("Xray-core Repository", "About link title"), QStringLiteral("https://github.com/XTLS/Xray-core")},
    };
}

AboutSheet::Version AboutSheet::Version::current()
{
    // Both parts are set here, even when a build setting is an empty text, so the dash of
    // appVersion() appears only for a Version made elsewhere.
    return {QString::fromUtf8(TarvoBuildSettings::shortVersion), QString::fromUtf8(TarvoBuildSettings::buildVersion)};
}

QString AboutSheet::appVersion(const Version &version)
{
    // Stands in only for an unset part: "1.2" without a build gives "1.2 (-)".
    const QString dash = QStringLiteral("-");
    return version.shortVersion.value_or(dash) + QStringLiteral(" (") + version.build.value_or(dash) +
           QLatin1Char(')');
}

std::optional<QUrl> AboutSheet::linkURL(const QString &address)
{
    // Strict parsing refuses a malformed address, where QUrl's default mode would try to repair
    // it.
    const QUrl url(address, QUrl::StrictMode);
    // A relative reference such as "example.com/page" is valid to QUrl but has no scheme, so that
    // is tested separately.
    if (address.isEmpty() || !url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

AboutSheet::AboutSheet(QWidget *parent, Links links, Version version) : QDialog(parent)
{
    setWindowTitle(localized("About", ""));
    setFixedSize(560, 420);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    m_done = addSheetHeader(column, this, localized("About", ""), TarvoUI::TextStyle::title2, localized("Done", ""),
                            QMargins());

    m_content = new QWidget;
    auto *rows = new QVBoxLayout(m_content);
    // Clear of the scroll bar, which sits inside the sheet's padding.
    rows->setContentsMargins(0, 0, 10, 0);
    rows->setSpacing(14);
    // Adds a row to the list and the layout together, which keeps linkRows() in the order shown.
    const auto addLink = [&](const Link &link) {
        if (PlainButton *row = linkRow(link)) {
            m_linkRows.append(row);
            rows->addWidget(row);
        }
    };

    rows->addWidget(paragraph(localizedFormat("Version %@", "", {appVersion(version)}),
                              TarvoUI::TextStyle::subheadline));

    rows->addWidget(heading(localized("Core Version", "")));
    rows->addWidget(paragraph(QString::fromLatin1(kCoreVersionLabel)));

    rows->addWidget(heading(localized("Privacy & Support", "")));
    addLink(links.privacyPolicy);
    addLink(links.support);

    rows->addWidget(heading(localized("Independence", "")));
    rows->addWidget(paragraph(localized("Tarvo is an independent client application. It is not affiliated with, "
                                        "sponsored by, or endorsed by the Xray or XTLS projects or their operators.",
                                        "")));

    rows->addWidget(heading(localized("Source Code", "")));
    rows->addWidget(paragraph(localized("Tarvo source code is hosted on GitHub. Redistribution is subject to this "
                                        "app's license and upstream Xray licensing terms.",
                                        "")));
    addLink(links.source);

    rows->addWidget(heading(localized("Open Source Components", "")));
    rows->addWidget(paragraph(localized("Tarvo runs Xray-core through libXray inside a privileged TUN daemon (no "
                                        "system proxy). Xray-core is licensed under the Mozilla Public License 2.0; "
                                        "libXray is licensed under MIT.",
                                        "")));
    addLink(links.xrayLicense);
    addLink(links.libXrayLicense);
    addLink(links.xrayRepository);

    rows->addWidget(paragraph(localized("If additional compliance documents are required, contact the developer.", ""),
                              TarvoUI::TextStyle::footnote));
    // Takes up spare height below the last paragraph, so the rows are not spread apart when they
    // are shorter than the view.
    rows->addStretch(1);
    column->addWidget(sheetScrollArea(m_content), 1);
}

QStringList AboutSheet::shownTexts() const
{
    QStringList texts;
    const QLayout *rows = m_content->layout();
    for (int i = 0; i < rows->count(); ++i) {
        // Null for the stretch at the end; qobject_cast passes null through, so that item adds no
        // text.
        QWidget *w = rows->itemAt(i)->widget();
        if (auto *text = qobject_cast<SheetText *>(w))
            texts << text->text();
        else if (auto *button = qobject_cast<PlainButton *>(w))
            texts << button->accessibleName();
    }
    return texts;
}

} // namespace tarvo
