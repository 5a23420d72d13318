#pragma once

#include <QString>

#include <exception>

namespace tarvo {

// Why an import failed, with the user message of each case. Only
// serverError carries a value (the HTTP status).
class SubscriptionImportError : public std::exception {
public:
    enum class Code {
        serverError,
        invalidURL,
        emptyClipboard,
        unsupportedClipboard,
        serverNotFound,
        timedOut,
        noInternet,
        secureConnectionFailed,
        certificateTimeInvalid,
        invalidResponse,
        tokenInvalid,
        accountExpired,
        deviceMismatch,
        rateLimited,
        networkFailure,
        missingVerifyCode,
        verifyCodeMismatch,
    };

    explicit SubscriptionImportError(Code code) : m_code(code) {}
    static SubscriptionImportError serverError(qint64 statusCode)
    {
        SubscriptionImportError e(Code::serverError);
        e.m_statusCode = statusCode;
        return e;
    }

    Code code() const { return m_code; }
    // The status of serverError; 0 for the other cases.
    qint64 statusCode() const { return m_statusCode; }
    bool operator==(const SubscriptionImportError &other) const
    {
        return m_code == other.m_code && m_statusCode == other.m_statusCode;
    }

    // The translated user message, the status filled in for serverError.
    QString localizedDescription() const;
    // The untranslated message key.
    const char *what() const noexcept override;

private:
    Code m_code;
    qint64 m_statusCode = 0;
};

} // namespace tarvo
