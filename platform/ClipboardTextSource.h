#pragma once

#include <QString>

#include <optional>

namespace tarvo {

// The plain text of the system clipboard, read on the main thread.
class ClipboardTextSource {
public:
    virtual ~ClipboardTextSource() = default;

    // Nothing when the clipboard holds no text.
    virtual std::optional<QString> plainText() const = 0;
};

} // namespace tarvo
