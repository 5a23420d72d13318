/*
 * Keeps bytes and text in one hash under a shared set of keys, so setting either type replaces
 * whatever the key held. Each method takes the mutex for its whole body, which lets threads mix
 * calls freely.
 */
#include "support/InMemoryPreferencesStore.h"

namespace tarvo::test {

std::optional<QByteArray> InMemoryPreferencesStore::data(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_values.constFind(key);
    // A key holding text reads as absent here, though contains() still finds it.
    if (it == m_values.constEnd() || !std::holds_alternative<QByteArray>(*it))
        return std::nullopt;
    return std::get<QByteArray>(*it);
}

std::optional<QString> InMemoryPreferencesStore::string(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd() || !std::holds_alternative<QString>(*it))
        return std::nullopt;
    return std::get<QString>(*it);
}

bool InMemoryPreferencesStore::setData(const QString &key, const QByteArray &value)
{
    QMutexLocker lock(&m_mutex);
    ++m_writes;
    m_values.insert(key, value);
    return true;
}

bool InMemoryPreferencesStore::setString(const QString &key, const QString &value)
{
    QMutexLocker lock(&m_mutex);
    // Counted before the drop, so refused text raises writeCount() too; an earlier value stays
    // under the key.
    ++m_writes;
    if (m_behaviour == Behaviour::dropsTextValues)
        return true; // says it kept the value: only a read-back shows otherwise
    m_values.insert(key, value);
    return true;
}

bool InMemoryPreferencesStore::remove(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    ++m_writes;
    m_values.remove(key);
    return true;
}

} // namespace tarvo::test
