#include "app/Services/SubscriptionImportResult.h"
