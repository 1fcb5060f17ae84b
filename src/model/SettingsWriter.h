#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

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
// (`pending`, or `value` which falls back on the file), so that a read right after a write sees
// it: every reader of a key written through here reads it through `value`. What is waiting is
// written before the application object goes. Any thread.
class SettingsWriter
{
public:
    // One change of a key: its new value, or none for its removal.
    struct Change {
        QString key;
        std::optional<QVariant> value;
    };

    static SettingsWriter &shared();
    ~SettingsWriter();
    SettingsWriter(const SettingsWriter &) = delete;
    SettingsWriter &operator=(const SettingsWriter &) = delete;

    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    // Changes written together, in one write of the file, in the order given.
    void apply(const QList<Change> &changes);
    // What is still to be written under the key: its value, or none for a removal; no entry when
    // nothing is waiting for the key.
    std::optional<std::optional<QVariant>> pending(const QString &key) const;
    // What a reader sees under the key: the value waiting to be written, else the file's; an
    // invalid value when the key is absent or its removal is waiting.
    QVariant value(const QString &key) const;
    // Returns once everything asked for before has been written.
    void waitForWrites();

private:
    SettingsWriter();
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Change> m_queue;
    // The newest change asked for under each key not yet written, with its number.
    QHash<QString, std::pair<quint64, std::optional<QVariant>>> m_pending;
    quint64 m_asked = 0;
    quint64 m_written = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace voxlane
