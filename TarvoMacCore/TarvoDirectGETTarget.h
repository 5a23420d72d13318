#pragma once

#include <QString>
#include <QtGlobal>

namespace tarvo {

// Where one hop connects: the URL's host (trimmed, IPv6 without brackets),
// its port, and whether TLS is used.
struct TarvoDirectGETTarget {
    QString host;
    quint16 port = 0;
    bool usesTLS = false;

    friend bool operator==(const TarvoDirectGETTarget &, const TarvoDirectGETTarget &) = default;
};

} // namespace tarvo
