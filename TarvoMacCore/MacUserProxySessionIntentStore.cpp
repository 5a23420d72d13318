/*
 * Saves one flag as a small JSON object and reads it from disk again on each query, with nothing
 * cached in between. Without a path, setting the flag does nothing and reading it gives true.
 */
#include "TarvoMacCore/MacUserProxySessionIntentStore.h"

#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/TarvoStoragePaths.h"
#include "platform/AtomicFileWriter.h"
#include "platform/SmallFileReader.h"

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
    // The member name must stay the same as the one wantsSession() asks for, or a saved false
    // would no longer be found.
    o.insert(QStringLiteral("wantsSession"), wantsSession);
    AtomicFileWriter::write(*path, JsonCoding::compactBytes(o));
}

bool MacUserProxySessionIntentStore::wantsSession()
{
    const auto path = filePath();
    if (!path)
        return true;
    const SmallFileReader::Result file = SmallFileReader::read(*path, maxFileBytes);
    if (!file.ok())
        return true;
    try {
        const QJsonObject o = JsonCoding::objectValue(JsonCoding::parseDocument(file.bytes), {});
        return JsonCoding::requireBool(o, QStringLiteral("wantsSession"));
    } catch (const JsonDecodingError &) {
        return true;
    }
}

} // namespace tarvo
