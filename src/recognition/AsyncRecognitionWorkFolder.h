#pragma once

#include "recognition/FileRecognitionValues.h"

#include <QString>
#include <QUuid>

#include <variant>

namespace voxlane {

// The working folders of file recognitions: "<root>/<JOB UUID upper case>" below a root that is
// private to the user (mode 0700, owned by us, not a link), "<system temporary folder>/
// VoxlaneAsyncRecognition" by default. A job's folder holds its audio parts and the multipart
// bodies of their uploads, which carry the service key; everything in it is readable by its owner
// only. Any thread.
class AsyncRecognitionWorkFolder
{
public:
    static QString defaultRoot();

    explicit AsyncRecognitionWorkFolder(QString root = defaultRoot()) : m_root(std::move(root)) {}

    QString root() const { return m_root; }
    QString jobFolder(const QUuid &jobID) const;

    // Makes sure the root is a private folder of ours (creating it 0700, tightening the mode of our
    // own folder); refuses a root that is a link or belongs to someone else. Then removes the job's
    // folder if it exists and creates it 0700. Returns its path or the failure.
    FileRecognitionResult<QString> createJobFolder(const QUuid &jobID) const;

    // Deletes the job's folder with everything in it; a failure is ignored.
    void removeJobFolder(const QUuid &jobID) const;

private:
    QString m_root;
};

} // namespace voxlane
