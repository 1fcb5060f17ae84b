#include "model/ThreadName.h"

#include <QByteArray>

#include <pthread.h>

#include <algorithm>

namespace voxlane {

void setCurrentThreadName(QByteArrayView name)
{
    // Longer names are refused (ERANGE) rather than cut, so they are cut here.
    const QByteArray kept = name.first(std::min<qsizetype>(name.size(), 15)).toByteArray();
    pthread_setname_np(pthread_self(), kept.constData());
}

} // namespace voxlane
