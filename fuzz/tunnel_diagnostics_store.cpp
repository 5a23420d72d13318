// libFuzzer target: the tunnel's diagnostics file on arbitrary bytes, read
// through the store. The tunnel side writes it; entries that read must read
// back the same from either of our writers' forms of them (the value tree
// and the direct text writer), which must agree.
#include "FuzzSupport.h"

#include "TarvoMacCore/JsonTextWriter.h"
#include "app/Tunnel/TunnelDiagnosticsStore.h"

#include <QJsonArray>
#include <QJsonDocument>

using tarvo::DiagnosticLogEntry;
using tarvo::TunnelDiagnosticsStore;
using tarvo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const TunnelDiagnosticsStore store;
    tarvo::fuzz::putSupportFile(store.fileName(), tarvo::fuzz::bytesOf(data, size));
    const QList<DiagnosticLogEntry> entries = store.load();
    if (entries.isEmpty())
        return 0;

    QJsonArray tree;
    tarvo::JsonTextWriter writer;
    writer.beginArray();
    for (const DiagnosticLogEntry &entry : entries) {
        tree.append(entry.toJson());
        entry.writeJson(writer);
    }
    writer.endArray();
    const QByteArray text = writer.take();

    tarvo::fuzz::putSupportFile(store.fileName(), QJsonDocument(tree).toJson(QJsonDocument::Compact));
    check(store.load() == entries);
    tarvo::fuzz::putSupportFile(store.fileName(), text);
    check(store.load() == entries);
    return 0;
}
