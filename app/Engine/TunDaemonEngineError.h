/*
 * Exception type for a daemon refusal, built through its two factories because the constructor is
 * private. helper() carries a text while notRunning() leaves it empty, so any two notRunning
 * errors compare equal.
 */
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace tarvo {

// A refusal by the daemon, as the engine reports it.
class TunDaemonEngineError : public std::exception {
public:
    enum class Kind { helper, notRunning };

    static TunDaemonEngineError helper(QString text) { return TunDaemonEngineError(Kind::helper, std::move(text)); }
    static TunDaemonEngineError notRunning() { return TunDaemonEngineError(Kind::notRunning, {}); }

    Kind kind() const { return m_kind; }
    const QString &text() const { return m_text; }

    QString localizedDescription() const;
    QString debugDescription() const;

    // The pointer leads into m_what, so it is valid only while this error object lives unchanged.
    const char *what() const noexcept override { return m_what.constData(); }

    bool operator==(const TunDaemonEngineError &other) const
    {
        return m_kind == other.m_kind && m_text == other.m_text;
    }

private:
    TunDaemonEngineError(Kind kind, QString text);

    Kind m_kind;
    QString m_text;
    QByteArray m_what;
};

} // namespace tarvo
