#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace tarvo {

// The subscription text held compressed in memory did not inflate, so no
// start was sent. what() is the user-facing text.
class SubscriptionTextError : public std::exception {
public:
    SubscriptionTextError();

    QString localizedDescription() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

} // namespace tarvo
