#pragma once

namespace tarvo {

// Opens a panel of the desktop's settings program. Does nothing when the
// desktop has no such panel or no settings program; reports no failure.
class SystemSettingsOpener {
public:
    enum class Pane { dateTime, language, privacy };

    virtual ~SystemSettingsOpener() = default;
    virtual void open(Pane pane) = 0;
};

} // namespace tarvo
