#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarvo {

// The probe's request file: it carries the daemon-issued proxy passwords, so
// it is created exclusively (an existing file or link is never followed or
// reused) with owner-only permissions, and removed when this value goes away.
class ProbeRequestFile {
public:
    // "tarvo-probe-<UUID>.json" in `directory`; nothing when it cannot be
    // created or written whole (a half-written file is removed at once).
    static std::optional<ProbeRequestFile> create(const QString &directory, const QByteArray &content);

    ProbeRequestFile(ProbeRequestFile &&other) noexcept;
    ProbeRequestFile &operator=(ProbeRequestFile &&other) noexcept;
    ProbeRequestFile(const ProbeRequestFile &) = delete;
    ProbeRequestFile &operator=(const ProbeRequestFile &) = delete;
    ~ProbeRequestFile();

    const QString &path() const { return m_path; }
    void remove();

private:
    explicit ProbeRequestFile(QString path) : m_path(std::move(path)) {}
    QString m_path;
};

} // namespace tarvo
