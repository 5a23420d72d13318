/*
 * Picks the user message for an import failure by its code. messageFor is the single table behind
 * both accessors: localizedDescription translates the entry and fills in the HTTP status for
 * serverError, while what returns the raw key. A new code needs a case here, or its text comes out
 * empty.
 */
#include "app/Services/SubscriptionImportError.h"

#include "TarvoMacCore/LocalizedText.h"

namespace tarvo {

namespace {

// Both pointers refer to string literals, which live as long as the program, so the key may
// outlast the Message.
struct Message {
    const char *key;
    const char *comment;
};

Message messageFor(SubscriptionImportError::Code code)
{
    using C = SubscriptionImportError::Code;
    // QT_TRANSLATE_NOOP3 translates nothing: it marks the text for Qt's extraction tool and
    // expands to a braced pair of text and comment, which becomes the Message. With no default,
    // compilers can warn about a code that has no case.
    switch (code) {
    case C::serverError:
        return QT_TRANSLATE_NOOP3("Tarvo", "Subscription server returned status code: %d.", "HTTP status error");
    case C::invalidURL:
        return QT_TRANSLATE_NOOP3("Tarvo", "Please enter a valid HTTP or HTTPS subscription URL.", "Invalid URL");
    case C::emptyClipboard:
        return QT_TRANSLATE_NOOP3("Tarvo", "No subscription URL found in the clipboard.", "Empty clipboard");
    case C::unsupportedClipboard:
        return QT_TRANSLATE_NOOP3("Tarvo", "Clipboard content is not a valid subscription URL.",
                                  "Unsupported clipboard");
    case C::serverNotFound:
        return QT_TRANSLATE_NOOP3("Tarvo", "Subscription server not found. Check the domain or IP in the URL.",
                                  "Server not found");
    case C::timedOut:
        return QT_TRANSLATE_NOOP3("Tarvo", "Subscription request timed out. Please try again later.", "Timeout");
    case C::noInternet:
        return QT_TRANSLATE_NOOP3("Tarvo", "Network is unavailable. Please check your system connection.",
                                  "No internet");
    case C::secureConnectionFailed:
        return QT_TRANSLATE_NOOP3("Tarvo",
                                  "Secure connection to the subscription server failed. Check HTTPS settings.",
                                  "TLS error");
    case C::certificateTimeInvalid:
        return QT_TRANSLATE_NOOP3(
            "Tarvo", "TLS certificate time validation failed. Check that the system date and time are correct.",
            "Certificate time error");
    case C::invalidResponse:
        return QT_TRANSLATE_NOOP3("Tarvo", "Subscription server returned invalid content.", "Invalid response");
    case C::tokenInvalid:
        return QT_TRANSLATE_NOOP3("Tarvo", "Subscription link is invalid. Please get a new one.", "Token invalid");
    case C::accountExpired:
        return QT_TRANSLATE_NOOP3("Tarvo", "Account expired. Please renew.", "Account expired");
    case C::deviceMismatch:
        return QT_TRANSLATE_NOOP3("Tarvo", "Device mismatch. Reset the account and subscribe again.",
                                  "Device mismatch");
    case C::rateLimited:
        return QT_TRANSLATE_NOOP3("Tarvo", "Refreshing too frequently. Please try again later.", "Rate limited");
    case C::networkFailure:
        return QT_TRANSLATE_NOOP3("Tarvo", "Failed to fetch subscription. Please try again later.",
                                  "Network failure");
    case C::missingVerifyCode:
        return QT_TRANSLATE_NOOP3("Tarvo", "Subscription source verification missing", "Verify missing");
    case C::verifyCodeMismatch:
        return QT_TRANSLATE_NOOP3("Tarvo", "此订阅与当前应用不匹配", "Subscription verify mismatch");
    }
    // Only a value without a case gets here; the strings are empty and not null, so callers can
    // still use them as text.
    return {"", ""};
}

} // namespace

QString SubscriptionImportError::localizedDescription() const
{
    const Message m = messageFor(m_code);
    // serverError has the only key with a placeholder, so a status of 404 goes in as the text
    // "404"; the other keys need no arguments.
    if (m_code == Code::serverError)
        return localizedFormat(m.key, m.comment, {QString::number(m_statusCode)});
    return localized(m.key, m.comment);
}

const char *SubscriptionImportError::what() const noexcept
{
    // No string is built, so nothing can throw here, and the pointer stays valid after the
    // exception is gone.
    return messageFor(m_code).key;
}

} // namespace tarvo
