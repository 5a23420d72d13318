#pragma once

namespace tarvo {

// Asks the application to quit through its orderly, deferred quit path.
// Called on the main thread; returns at once.
class ApplicationTermination {
public:
    virtual ~ApplicationTermination() = default;
    virtual void requestTermination() = 0;
};

} // namespace tarvo
