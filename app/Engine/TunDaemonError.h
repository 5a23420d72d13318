#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace tarvo {

// A failure of the control-socket transport.
class TunDaemonError : public std::exception {
public:
    enum class Kind { socket, notInstalled, invalidResponse };

    static TunDaemonError socket(QString text) { return TunDaemonError(Kind::socket, std::move(text)); }
    static TunDaemonError notInstalled() { return TunDaemonError(Kind::notInstalled, {}); }
    static TunDaemonError invalidResponse() { return TunDaemonError(Kind::invalidResponse, {}); }

    Kind kind() const { return m_kind; }
    // The payload of `socket`; empty for the other cases.
    const QString &text() const { return m_text; }

    // What the user reads.
    QString localizedDescription() const;
    // The plain case form for process logs: socket("..."), notInstalled, ...
    QString debugDescription() const;

    const char *what() const noexcept override { return m_what.constData(); }

    bool operator==(const TunDaemonError &other) const
    {
        return m_kind == other.m_kind && m_text == other.m_text;
    }

private:
    TunDaemonError(Kind kind, QString text);

    Kind m_kind;
    QString m_text;
    QByteArray m_what;
};

} // namespace tarvo
