// libFuzzer target: the stored application state, loaded through the store
// from preferences in memory. The first byte says which of the two values
// are stored (bit 0 the snapshot, bit 1 the subscription's raw text); the
// rest is the snapshot bytes, then after the first NUL the raw text as
// UTF-8. A loaded snapshot must save, and load back as itself (the raw text
// up to the trimming a save does); saving that again changes nothing; and
// its value-tree form reads back as itself too. The snapshot bytes read
// straight from the text give what reading their value tree gives, or fail
// where that fails.
#include "FuzzSupport.h"

#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/TextTrimming.h"
#include "app/Persistence/AppStateStore.h"
#include "support/InMemoryPreferencesStore.h"

using tarvo::AppSnapshot;
using tarvo::AppStateStore;
using tarvo::fuzz::check;
using tarvo::test::InMemoryPreferencesStore;

namespace {

std::optional<AppSnapshot> read(const QByteArray &bytes, bool straight)
{
    try {
        return straight ? AppSnapshot::fromJsonBytes(bytes) : AppSnapshot::fromJson(tarvo::JsonCoding::parseDocument(bytes));
    } catch (const tarvo::JsonDecodingError &) {
        return std::nullopt;
    }
}

AppSnapshot savedAndLoaded(const AppSnapshot &snapshot)
{
    InMemoryPreferencesStore prefs;
    AppStateStore store(prefs);
    check(store.save(snapshot));
    return store.load();
}

QByteArray trimmedRaw(const AppSnapshot &snapshot)
{
    return snapshot.subscription ? tarvo::trimmingWhitespaceAndNewlinesUtf8(snapshot.subscription->rawContent.utf8())
                                 : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest = tarvo::fuzz::bytesOf(data + 1, size - 1);
    const qsizetype nul = rest.indexOf('\0');
    InMemoryPreferencesStore prefs;
    AppStateStore store(prefs);
    if (data[0] & 1)
        prefs.setData(store.snapshotKey(), nul < 0 ? rest : rest.left(nul));
    if (data[0] & 2)
        prefs.setString(store.subscriptionRawKey(), nul < 0 ? QString() : QString::fromUtf8(rest.mid(nul + 1)));

    if (data[0] & 1) {
        const QByteArray snapshotBytes = nul < 0 ? rest : rest.left(nul);
        check(read(snapshotBytes, true) == read(snapshotBytes, false));
    }

    const AppSnapshot loaded = store.load();
    if (!(data[0] & 1))
        check(loaded == AppSnapshot::empty());

    const AppSnapshot once = savedAndLoaded(loaded);
    AppSnapshot expected = loaded;
    if (expected.subscription && once.subscription) {
        check(trimmedRaw(once) == trimmedRaw(loaded));
        expected.subscription->rawContent = once.subscription->rawContent;
    }
    check(once == expected);
    check(savedAndLoaded(once) == once);

    check(AppSnapshot::fromJson(QJsonValue(loaded.toJson())) == loaded);
    return 0;
}
