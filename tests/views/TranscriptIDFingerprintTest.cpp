// The fingerprint the main window keeps of the shown utterances' ids in display order, in place of
// the ids themselves: each kind of change of the sequence reads as a change, an id appended one at
// a time gives the fingerprint of the whole new sequence, and the same ids in the same order read
// as unchanged.

#include "model/TranscriptIDFingerprint.h"

#include <gtest/gtest.h>

#include <QList>
#include <QUuid>

#include <functional>

namespace voxlane::test {
namespace {

TranscriptIDFingerprint fingerprintOf(const QList<QUuid> &ids)
{
    TranscriptIDFingerprint fingerprint;
    for (const QUuid &id : ids)
        fingerprint.append(id);
    return fingerprint;
}

QUuid idNumber(quint32 number)
{
    return QUuid(number, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

TEST(TranscriptIDFingerprint, EveryChangeOfTheSequenceReadsAsAChange)
{
    QList<QUuid> shown;
    for (quint32 n = 0; n < 50; ++n)
        shown.append(n % 2 ? QUuid::createUuid() : idNumber(n));
    const TranscriptIDFingerprint before = fingerprintOf(shown);

    struct Case {
        const char *name;
        std::function<void(QList<QUuid> &)> change;
    };
    const QList<Case> cases = {
        {"two neighbours trade places", [](QList<QUuid> &ids) { ids.swapItemsAt(10, 11); }},
        {"the first and the last trade places", [](QList<QUuid> &ids) { ids.swapItemsAt(0, ids.size() - 1); }},
        {"one moved to the end", [](QList<QUuid> &ids) { ids.append(ids.takeAt(3)); }},
        {"one replaced by another id", [](QList<QUuid> &ids) { ids[25] = QUuid::createUuid(); }},
        {"one whose id differs in a single bit", [](QList<QUuid> &ids) { ids[24] = idNumber(24 ^ 0x1000); }},
        {"one differing in its last byte", [](QList<QUuid> &ids) { ids[24] = QUuid(24, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1); }},
        {"the last one removed", [](QList<QUuid> &ids) { ids.removeLast(); }},
        {"one appended", [](QList<QUuid> &ids) { ids.append(QUuid::createUuid()); }},
        {"one repeated in place of its neighbour", [](QList<QUuid> &ids) { ids[31] = ids[30]; }},
        {"emptied", [](QList<QUuid> &ids) { ids.clear(); }},
    };
    for (const Case &c : cases) {
        QList<QUuid> changed = shown;
        c.change(changed);
        EXPECT_NE(fingerprintOf(changed), before) << c.name;
    }
    EXPECT_EQ(fingerprintOf(QList<QUuid>(shown)), before) << "the same ids in the same order";
    EXPECT_EQ(fingerprintOf({}), TranscriptIDFingerprint()) << "nothing shown";
}

TEST(TranscriptIDFingerprint, IdsAppendedOneByOneGiveTheWholeSequencesFingerprint)
{
    QList<QUuid> ids;
    TranscriptIDFingerprint followed;
    for (int n = 0; n < 2'000; ++n) {
        ids.append(n % 3 ? QUuid::createUuid() : idNumber(quint32(n)));
        followed.append(ids.last());
        ASSERT_EQ(followed, fingerprintOf(ids)) << "after " << n + 1;
        EXPECT_EQ(followed.count(), ids.size());
    }
    // Sequences of one length that differ only in their first id read as different.
    const TranscriptIDFingerprint first = fingerprintOf(ids);
    ids[0] = QUuid::createUuid();
    EXPECT_NE(fingerprintOf(ids), first);
}

} // namespace
} // namespace voxlane::test
