#pragma once

#include <QStringList>

namespace tarvo {

// The user's preferred languages as ordered language tags ("zh-CN", "en").
class PreferredLanguages {
public:
    virtual ~PreferredLanguages() = default;
    virtual QStringList preferredLanguages() const = 0;
};

} // namespace tarvo
