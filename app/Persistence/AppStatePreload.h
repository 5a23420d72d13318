#pragma once

#include "app/Models/AppSnapshot.h"
#include "platform/PreferencesStore.h"

#include <future>
#include <memory>

namespace tarvo {

// The stored snapshot read on a thread of its own from the very start of the
// program, so that reading it (a file of megabytes and 50,000 nodes) runs
// beside the application object's and the platform's set-up instead of
// before the first frame. take() waits for the read and gives what
// AppStateStore::load() over the same store gives; the controller takes it
// once, as it is built, before anything could be saved. Nothing else may use
// the store until then.
class AppStatePreload {
public:
    explicit AppStatePreload(std::shared_ptr<PreferencesStore> preferences);
    ~AppStatePreload();
    AppStatePreload(const AppStatePreload &) = delete;
    AppStatePreload &operator=(const AppStatePreload &) = delete;

    // Once.
    AppSnapshot take();

private:
    std::shared_ptr<PreferencesStore> m_preferences;
    std::future<AppSnapshot> m_read;
};

} // namespace tarvo
