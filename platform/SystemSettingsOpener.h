#pragma once

namespace tarvo {

// Opens a panel of the desktop's settings program. Does nothing when the
// desktop has no such panel or no settings program; reports no failure.
class SystemSettingsOpener {
public:
    enum class Pane { dateTime, language, privacy };

    virtual ~SystemSettingsOpener() = default;
    // Whether `open` would start anything for the pane, so that a link to a
    // panel this desktop lacks is not offered.
    virtual bool canOpen(Pane pane) const = 0;
    virtual void open(Pane pane) = 0;
};

} // namespace tarvo
