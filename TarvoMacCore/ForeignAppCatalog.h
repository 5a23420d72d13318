#pragma once

#include "TarvoMacCore/ForeignAppDefinition.h"

#include <QList>

namespace tarvo {

// The fixed list of foreign apps the environment check knows, in display order.
class ForeignAppCatalog {
public:
    ForeignAppCatalog() = delete;

    // Built once on first use, never changed; safe from any thread.
    static const QList<ForeignAppDefinition> &apps();
};

} // namespace tarvo
