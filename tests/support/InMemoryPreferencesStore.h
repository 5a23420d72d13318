#pragma once

#include "platform/PreferencesStore.h"

#include <QHash>
#include <QMutex>

#include <variant>

namespace tarvo::test {

// Preferences in memory. With `Behaviour::dropsTextValues` every text set is
// silently refused (the setter says it was kept, as a store that loses
// writes would), so only the read-back of a text shows it.
class InMemoryPreferencesStore final : public PreferencesStore {
public:
    enum class Behaviour { normal, dropsTextValues };

    explicit InMemoryPreferencesStore(Behaviour behaviour = Behaviour::normal) : m_behaviour(behaviour) {}

    std::optional<QByteArray> data(const QString &key) const override;
    std::optional<QString> string(const QString &key) const override;
    bool setData(const QString &key, const QByteArray &value) override;
    bool setString(const QString &key, const QString &value) override;
    bool remove(const QString &key) override;

    bool contains(const QString &key) const
    {
        QMutexLocker lock(&m_mutex);
        return m_values.contains(key);
    }
    // Number of set and remove calls that reached the store.
    int writeCount() const
    {
        QMutexLocker lock(&m_mutex);
        return m_writes;
    }

private:
    Behaviour m_behaviour;
    // The controller's saves write from a thread of their own.
    mutable QMutex m_mutex;
    QHash<QString, std::variant<QByteArray, QString>> m_values;
    int m_writes = 0;
};

} // namespace tarvo::test
