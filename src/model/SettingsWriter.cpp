#include "model/SettingsWriter.h"

#include "model/ThreadName.h"

#include <QCoreApplication>
#include <QSettings>

#include <iterator>

namespace voxlane {

SettingsWriter &SettingsWriter::shared()
{
    static SettingsWriter writer;
    return writer;
}

SettingsWriter::SettingsWriter()
    : m_thread([this] { run(); })
{
    // Written while the application object is still whole (its names say where the file is).
    qAddPostRoutine([] { SettingsWriter::shared().waitForWrites(); });
}

SettingsWriter::~SettingsWriter()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void SettingsWriter::setValue(const QString &key, const QVariant &value)
{
    apply({{key, value}});
}

void SettingsWriter::remove(const QString &key)
{
    apply({{key, std::nullopt}});
}

void SettingsWriter::apply(const QList<Change> &changes)
{
    if (changes.isEmpty())
        return;
    {
        // Queued under one lock: the thread takes them in the same write of the file.
        const std::lock_guard lock(m_mutex);
        for (const Change &change : changes) {
            m_pending.insert(change.key, {++m_asked, change.value});
            m_queue.push_back(change);
        }
    }
    m_changed.notify_all();
}

std::optional<std::optional<QVariant>> SettingsWriter::pending(const QString &key) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_pending.constFind(key);
    if (found == m_pending.constEnd())
        return std::nullopt;
    return found->second;
}

QVariant SettingsWriter::value(const QString &key) const
{
    if (const auto waiting = pending(key))
        return waiting->value_or(QVariant());
    // Nothing waiting: the file holds the newest (a write ends before its entry leaves m_pending).
    return QSettings().value(key);
}

void SettingsWriter::waitForWrites()
{
    std::unique_lock lock(m_mutex);
    const quint64 asked = m_asked;
    m_changed.wait(lock, [&] { return m_written >= asked; });
}

void SettingsWriter::run()
{
    setCurrentThreadName("settings-write");
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty())
            return; // stopping, nothing left
        // Everything waiting goes in one write of the file.
        std::deque<Change> writes;
        writes.swap(m_queue);
        const quint64 last = m_written + writes.size();
        lock.unlock();
        {
            QSettings settings;
            for (const Change &write : writes) {
                if (write.value)
                    settings.setValue(write.key, *write.value);
                else
                    settings.remove(write.key);
            }
        } // written here
        lock.lock();
        m_written = last;
        for (auto entry = m_pending.begin(); entry != m_pending.end();)
            entry = entry->first <= last ? m_pending.erase(entry) : std::next(entry);
        m_changed.notify_all();
    }
}

} // namespace voxlane
