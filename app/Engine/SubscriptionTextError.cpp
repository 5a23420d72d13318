/*
 * Builds the user-facing text for a subscription that failed to inflate.
 */
#include "app/Engine/SubscriptionTextError.h"

#include "TarvoMacCore/LocalizedText.h"

namespace tarvo {

// Stored now because what() returns a pointer into m_what.
SubscriptionTextError::SubscriptionTextError() : m_what(localizedDescription().toUtf8()) {}

QString SubscriptionTextError::localizedDescription() const
{
    return localized("The subscription could not be read. Refresh or import it again.",
                     "Subscription text could not be inflated");
}

} // namespace tarvo
