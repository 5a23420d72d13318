#pragma once

#include <QDialog>
#include <QList>
#include <QUrl>

#include <optional>

class QAbstractButton;
class QPushButton;

namespace tarvo {

// The application's version, the tunnel core's version label, the privacy,
// independence and source notices and the open-source components, each
// with links that open in the default browser. Stores nothing.
class AboutSheet : public QDialog {
    Q_OBJECT
public:
    struct Link {
        QString title;
        QString address;
    };
    // The six pages, in the order shown.
    struct Links {
        Link privacyPolicy;
        Link support;
        Link source;
        Link xrayLicense;
        Link libXrayLicense;
        Link xrayRepository;
        static Links standard();
    };
    struct Version {
        std::optional<QString> shortVersion;
        std::optional<QString> build;
        // From the build settings.
        static Version current();
    };

    explicit AboutSheet(QWidget *parent = nullptr, Links links = Links::standard(),
                        Version version = Version::current());

    // "<short version> (<build>)", a dash for each missing part; an empty
    // part stays empty.
    static QString appVersion(const Version &version);
    // The address as a URL, or nothing when it does not parse.
    static std::optional<QUrl> linkURL(const QString &address);

    QPushButton *doneButton() const { return m_done; }
    // The link rows shown, in order; a row whose address did not parse is absent.
    const QList<QAbstractButton *> &linkRows() const { return m_linkRows; }
    // Every text of the sheet below the header, top to bottom.
    QStringList shownTexts() const;

private:
    QPushButton *m_done;
    QList<QAbstractButton *> m_linkRows;
    QWidget *m_content;
};

} // namespace tarvo
