#pragma once

#include "platform/ClipboardTextSource.h"

namespace tarvo {

// The clipboard through QGuiApplication::clipboard() (needs a GUI
// application).
class QtClipboardTextSource final : public ClipboardTextSource {
public:
    std::optional<QString> plainText() const override;

    static const QtClipboardTextSource &shared();
};

} // namespace tarvo
