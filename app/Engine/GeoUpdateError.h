#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace tarvo {

// The geo updater's own failures; they only reach the process log.
class GeoUpdateError : public std::exception {
public:
    enum class Kind { tooSmall, daemon };

    static GeoUpdateError tooSmall(QString name) { return GeoUpdateError(Kind::tooSmall, std::move(name)); }
    static GeoUpdateError daemon(QString reason) { return GeoUpdateError(Kind::daemon, std::move(reason)); }

    Kind kind() const { return m_kind; }
    const QString &text() const { return m_text; }

    // name + ".dat download is suspiciously small", "daemon rejected staged geo: " + reason
    QString description() const;
    // tooSmall("geosite"), daemon("HTTP 404")
    QString debugDescription() const;

    const char *what() const noexcept override { return m_what.constData(); }

private:
    GeoUpdateError(Kind kind, QString text);

    Kind m_kind;
    QString m_text;
    QByteArray m_what;
};

} // namespace tarvo
