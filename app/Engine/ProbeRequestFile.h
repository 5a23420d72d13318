#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarvo {

// The probe's request file: it carries the daemon-issued proxy passwords, so
// it is created exclusively (an existing file or link is never followed or
// reused) with owner-only permissions, and removed when this value goes away.
// Its descriptor stays open with an exclusive flock for as long as the value
// lives: the lock tells a sweep that a live probe owns the file, and it goes
// with the process, so the file of a killed one is left unlocked.
class ProbeRequestFile {
public:
    // "tarvo-probe-<UUID>.json" in `directory`; nothing when it cannot be
    // created or written whole (a half-written file is removed at once).
    static std::optional<ProbeRequestFile> create(const QString &directory, const QByteArray &content);

    // Removes the request files that killed processes left in `directory`:
    // only regular files of the name above, owned by this user and locked
    // by nobody; links are never followed. Returns how many were removed.
    static int removeStale(const QString &directory);

    ProbeRequestFile(ProbeRequestFile &&other) noexcept;
    ProbeRequestFile &operator=(ProbeRequestFile &&other) noexcept;
    ProbeRequestFile(const ProbeRequestFile &) = delete;
    ProbeRequestFile &operator=(const ProbeRequestFile &) = delete;
    ~ProbeRequestFile();

    const QString &path() const { return m_path; }
    void remove();

    // Whether `name` is one this type gives its files.
    static bool isRequestFileName(QByteArrayView name);

private:
    ProbeRequestFile(QString path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    QString m_path;
    int m_fd = -1; // holds the lock
};

} // namespace tarvo
