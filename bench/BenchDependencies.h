#pragma once

#include "app/Controller/AppViewModelDependencies.h"
#include "support/FakeCoreEngine.h"

#include <memory>

// A controller's dependencies for a benchmark: the given preferences, a fake
// engine (a fresh one unless given), and the process-wide stall watchdog
// left alone.
inline tarvo::AppViewModelDependencies
benchDependencies(std::shared_ptr<tarvo::PreferencesStore> preferences,
                  std::shared_ptr<tarvo::CoreEngine> engine = std::make_shared<tarvo::test::FakeCoreEngine>())
{
    tarvo::AppViewModelDependencies deps;
    deps.preferences = std::move(preferences);
    deps.engine = std::move(engine);
    deps.armStallWatchdog = [](const QString &) {};
    deps.disarmStallWatchdog = [] {};
    return deps;
}
