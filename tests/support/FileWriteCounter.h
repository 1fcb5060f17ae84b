#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <chrono>

namespace voxlane::test {

// Counts the completed writes of one file in a folder, watched with inotify: an atomic
// replacement (a temporary file renamed onto the name) or a creation under the name counts once.
// The folder is created when it does not exist yet.
class FileWriteCounter
{
public:
    explicit FileWriteCounter(const QString &folder, const QString &fileName = QStringLiteral("session.json"));
    ~FileWriteCounter();
    FileWriteCounter(const FileWriteCounter &) = delete;
    FileWriteCounter &operator=(const FileWriteCounter &) = delete;

    // The writes seen so far.
    int count();
    // Blocks until `count` writes have been seen in all or `limit` (real time) has passed;
    // returns the number seen.
    int waitFor(int count, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Real milliseconds from the start of the watch to the n-th write (from 0).
    qint64 timeOf(int n) const { return m_times.at(n); }

private:
    void drain();

    QByteArray m_name;
    int m_fd = -1;
    QElapsedTimer m_elapsed;
    QList<qint64> m_times;
};

} // namespace voxlane::test
