#pragma once

#include "model/SessionSummary.h"

#include <QList>

namespace voxlane {

// Adds a batch of the rows the launch reads, in the folder's order, to those arrived before it,
// keeping the complete list's order (newest first; equal rows in the order they arrived): the
// stable sort of every row arrived so far. Grows `arrived` in place when nothing else shares it,
// with a buffer of the batch's size. Any thread.
void addArrivingSummaries(QList<SessionSummary> &arrived, const QList<SessionSummary> &batch);

} // namespace voxlane
