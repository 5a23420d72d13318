#include "app/Persistence/AppStatePreload.h"

#include "app/Persistence/AppStateStore.h"

namespace tarvo {

AppStatePreload::AppStatePreload(std::shared_ptr<PreferencesStore> preferences)
    : m_preferences(std::move(preferences))
{
    // Plain threads: there is no application object yet for Qt's own. The
    // raw text is read beside the snapshot's node list, which takes longer.
    m_read = std::async(std::launch::async, [store = m_preferences] {
        const AppStateStore state(*store);
        // Read and packed beside the snapshot's parse.
        auto raw = std::async(std::launch::async, [store, key = state.subscriptionRawKey()] {
            return AppStateStore::storedRawText(store->stringUtf8(key));
        });
        return state.load([&raw] { return raw.get(); });
    });
}

// Never left running: a preload nobody took is waited for.
AppStatePreload::~AppStatePreload()
{
    if (m_read.valid())
        m_read.wait();
}

AppSnapshot AppStatePreload::take()
{
    return m_read.get();
}

} // namespace tarvo
