// Saves one application snapshot into a preferences folder, for the crash and
// disk-full tests of the state store.
// Usage: interrupted_save <folder> <snapshot json file> [--kill-after-writes N]
//                         [--file-size-limit BYTES]
// The snapshot file holds the snapshot's stored JSON form with its raw text.
// --kill-after-writes: the process kills itself (SIGKILL) right after the
// Nth completed write or removal of a key, as a crash between two writes of
// one save would. --file-size-limit: every file write beyond BYTES fails
// with EFBIG. Prints "saved true" or "saved false" when the save returns.
#include "TarvoMacCore/JsonCoding.h"
#include "app/Persistence/AppStateStore.h"
#include "platform/linux/FilePreferencesStore.h"

#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

namespace {

using namespace tarvo;

// Passes every call on and counts the calls that change the store.
class KillingStore final : public PreferencesStore {
public:
    KillingStore(PreferencesStore &inner, int killAfter) : m_inner(inner), m_killAfter(killAfter) {}

    std::optional<QByteArray> data(const QString &key) const override { return m_inner.data(key); }
    std::optional<QString> string(const QString &key) const override { return m_inner.string(key); }
    bool setData(const QString &key, const QByteArray &value) override { return counted(m_inner.setData(key, value)); }
    bool setString(const QString &key, const QString &value) override { return counted(m_inner.setString(key, value)); }
    bool remove(const QString &key) override { return counted(m_inner.remove(key)); }

private:
    bool counted(bool result)
    {
        if (m_killAfter > 0 && ++m_writes == m_killAfter)
            std::raise(SIGKILL);
        return result;
    }

    PreferencesStore &m_inner;
    int m_killAfter;
    int m_writes = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: interrupted_save <folder> <snapshot json file> [--kill-after-writes N] "
                             "[--file-size-limit BYTES]\n");
        return 2;
    }
    int killAfter = 0;
    long long sizeLimit = -1;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--kill-after-writes") == 0)
            killAfter = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--file-size-limit") == 0)
            sizeLimit = std::atoll(argv[i + 1]);
    }
    QFile input(QString::fromLocal8Bit(argv[2]));
    if (!input.open(QIODevice::ReadOnly))
        return 2;
    const AppSnapshot snapshot = AppSnapshot::fromJson(JsonCoding::parseDocument(input.readAll()));

    FilePreferencesStore files(QString::fromLocal8Bit(argv[1]));
    if (sizeLimit >= 0) {
        // Writes beyond the limit fail with EFBIG instead of killing the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(sizeLimit), static_cast<rlim_t>(sizeLimit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
    }
    KillingStore store(files, killAfter);
    const bool saved = AppStateStore(store).save(snapshot);
    std::printf("saved %s\n", saved ? "true" : "false");
    return 0;
}
