#pragma once

#include <QIcon>
#include <QString>

namespace tarvo {

// How the desktop knows the application: the name of its desktop entry
// (packaging/tarvo-tun.desktop), which Wayland compositors and task
// switchers match windows against, and the product icon, which X11 window
// managers read from the window itself.
class DesktopIdentity {
public:
    DesktopIdentity() = delete;

    // The desktop entry's file name without ".desktop"; also the icon's name.
    static QString desktopFileName();
    // The product icon, from the renditions built into the program, so it
    // shows whether or not the icon theme holds it.
    static QIcon productIcon();
    // Both on the application, before its first window is made.
    static void apply();
};

} // namespace tarvo
