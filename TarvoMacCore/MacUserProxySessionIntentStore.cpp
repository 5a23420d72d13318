#include "TarvoMacCore/MacUserProxySessionIntentStore.h"

#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/TarvoStoragePaths.h"
#include "platform/AtomicFileWriter.h"

#include <QFile>

namespace tarvo {

namespace {

std::optional<QString> filePath()
{
    return TarvoStoragePaths::supportFile(QString::fromLatin1(MacUserProxySessionIntentStore::fileName));
}

} // namespace

void MacUserProxySessionIntentStore::setWantsSession(bool wantsSession)
{
    const auto path = filePath();
    if (!path)
        return;
    QJsonObject o;
    o.insert(QStringLiteral("wantsSession"), wantsSession);
    AtomicFileWriter::write(*path, JsonCoding::compactBytes(o));
}

bool MacUserProxySessionIntentStore::wantsSession()
{
    const auto path = filePath();
    if (!path)
        return true;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    try {
        const QJsonObject o = JsonCoding::objectValue(JsonCoding::parseDocument(file.readAll()), {});
        return JsonCoding::requireBool(o, QStringLiteral("wantsSession"));
    } catch (const JsonDecodingError &) {
        return true;
    }
}

} // namespace tarvo
