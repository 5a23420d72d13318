#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace tarvo {

// The process ran out of file descriptors while bringing the tunnel up.
// `relaunching`: the open-file recovery is reopening the application;
// `needsManualRestart`: the recovery was already tried and the user must act.
class MacProxyResourceExhausted : public std::exception {
public:
    enum class Kind { relaunching, needsManualRestart };

    static MacProxyResourceExhausted relaunching() { return MacProxyResourceExhausted(Kind::relaunching); }
    static MacProxyResourceExhausted needsManualRestart()
    {
        return MacProxyResourceExhausted(Kind::needsManualRestart);
    }

    Kind kind() const { return m_kind; }
    QString localizedDescription() const;
    const char *what() const noexcept override { return m_what.constData(); }

    bool operator==(const MacProxyResourceExhausted &other) const { return m_kind == other.m_kind; }

private:
    explicit MacProxyResourceExhausted(Kind kind);

    Kind m_kind;
    QByteArray m_what;
};

} // namespace tarvo
