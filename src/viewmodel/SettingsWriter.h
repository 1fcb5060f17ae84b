#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace voxlane {

// Settings values written on a thread of their own ("settings-write"), in the order asked, so that
// the window's thread does not write the settings file: QSettings writes the whole file and makes
// it durable each time a settings object that changed it goes. One for the program (the settings
// file is the process's). A value asked for and not yet written is read back from here
// (`pending`), so that a read right after a write sees it. What is waiting is written before the
// application object goes. Any thread.
class SettingsWriter
{
public:
    static SettingsWriter &shared();
    ~SettingsWriter();
    SettingsWriter(const SettingsWriter &) = delete;
    SettingsWriter &operator=(const SettingsWriter &) = delete;

    void setValue(const QString &key, const QByteArray &value);
    void remove(const QString &key);
    // What is still to be written under the key: its value, or none for a removal; no entry when
    // nothing is waiting for the key.
    std::optional<std::optional<QByteArray>> pending(const QString &key) const;
    // Returns once everything asked for before has been written.
    void waitForWrites();

private:
    SettingsWriter();
    void ask(const QString &key, std::optional<QByteArray> value);
    void run();

    struct Write {
        QString key;
        std::optional<QByteArray> value; // none: removed
    };
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Write> m_queue;
    // The newest write asked for under each key not yet written, with its number.
    QHash<QString, std::pair<quint64, std::optional<QByteArray>>> m_pending;
    quint64 m_asked = 0;
    quint64 m_written = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace voxlane
