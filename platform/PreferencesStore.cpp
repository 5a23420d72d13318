#include "platform/PreferencesStore.h"

namespace tarvo {

PreferencesStore::~PreferencesStore() = default;

} // namespace tarvo
