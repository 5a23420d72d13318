/*
 * Pairs each parser error code with an untranslated message and a translator comment in one
 * switch, which both the translated description and what() read, so the two cannot drift apart.
 */
#include "app/Services/SubscriptionParserError.h"

#include "TarvoMacCore/LocalizedText.h"

namespace tarvo {

namespace {

struct Message {
    const char *key;
    const char *comment;
};

Message messageFor(SubscriptionParserError::Code code)
{
    switch (code) {
    case SubscriptionParserError::Code::unsupportedFormat:
        return QT_TRANSLATE_NOOP3("Tarvo", "Subscription must be sing-box JSON (optionally Base64-encoded).",
                                   "Unsupported subscription format");
    case SubscriptionParserError::Code::emptyResult:
        return QT_TRANSLATE_NOOP3("Tarvo", "No available nodes in the subscription.", "Empty subscription result");
    }
    // Reached only by a value outside the enumerators; a new code needs its own case above.
    return {"", ""};
}

} // namespace

QString SubscriptionParserError::localizedDescription() const
{
    const Message m = messageFor(m_code);
    return localized(m.key, m.comment);
}

const char *SubscriptionParserError::what() const noexcept
{
    // The key points to a string literal, so it stays valid after the temporary Message is gone.
    return messageFor(m_code).key;
}

} // namespace tarvo
