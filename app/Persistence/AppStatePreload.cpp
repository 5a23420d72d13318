#include "app/Persistence/AppStatePreload.h"

#include "app/Persistence/AppStateStore.h"

namespace tarvo {

AppStatePreload::AppStatePreload(std::shared_ptr<PreferencesStore> preferences)
    : m_preferences(std::move(preferences))
{
    // A plain thread: there is no application object yet for Qt's own.
    m_read = std::async(std::launch::async, [store = m_preferences] { return AppStateStore(*store).load(); });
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
