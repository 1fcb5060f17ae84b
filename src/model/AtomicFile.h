#pragma once

#include <QByteArray>
#include <QString>

namespace voxlane {

// The one way Voxlane writes a stored file: the bytes go to a temporary file beside the target,
// which replaces the target only when everything was written. A failed write leaves the previous
// file as it was. Creates missing parent folders. Returns an empty text on success, otherwise
// the error text. Any thread; two writers of the same path must be serialised by their owner.
QString writeFileAtomically(const QString &path, const QByteArray &data);

} // namespace voxlane
