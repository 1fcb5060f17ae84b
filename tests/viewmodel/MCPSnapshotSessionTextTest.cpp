// The active session's text of "snapshot.json" kept in the file once written: every file written is
// byte for byte the snapshot's whole encoding, whatever changed since the last one and however many
// changes came between two writes; a file someone else replaced is never taken for the one written.

#include "RecordBuilders.h"

#include "model/FolderDescriptor.h"
#include "viewmodel/MCPSnapshotSessionText.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>

namespace voxlane::test {
namespace mcp_snapshot_session_text_test {
namespace {

const QByteArray fileName = QByteArrayLiteral("snapshot.json");
const QByteArray before = QByteArrayLiteral("{\"updatedAt\":\"2025-03-14T09:00:00Z\",\"activeSession\":");

QByteArray readFile(const QTemporaryDir &folder)
{
    QFile file(folder.filePath(QString::fromLatin1(fileName)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(MCPSnapshotSessionTextTest, EveryFileIsTheWholeEncoding)
{
    QTemporaryDir temporary;
    const FolderDescriptor::Opened opened = FolderDescriptor::open(temporary.path());
    ASSERT_TRUE(opened.folder.isOpen());
    const FolderDescriptor &folder = opened.folder;

    const QDateTime at = QDateTime::fromString(QStringLiteral("2025-03-14T09:00:00Z"), Qt::ISODate);
    MCPSessionSnapshot session;
    session.id = uuid(1);
    session.title = QStringLiteral("定例 \"transcripts\":[] の件");
    session.createdAt = at;
    session.updatedAt = at;
    for (quint32 n = 0; n < 5; ++n)
        session.transcripts.append(utterance(100 + n, QStringLiteral("発話 %1").arg(n), n * 1000, n * 1000 + 900, at));

    // Each step is the view model's next transcript revision; `appendsOnly` says whether it only
    // appended utterances (what a live result does); `writes` whether a file is written after it
    // (a long session's snapshot waits for its pace, and several changes come between two files).
    MCPTranscriptRevision revision;
    struct Step {
        const char *name;
        bool appendsOnly;
        bool writes;
        std::function<void(MCPSessionSnapshot &)> change;
    };
    const auto append = [&](quint32 n) {
        return [&, n](MCPSessionSnapshot &s) {
            s.transcripts.append(utterance(n, QStringLiteral("追加 %1").arg(n), n * 100, n * 100 + 50, at));
        };
    };
    const QList<Step> steps{
        {"first", false, true, [](MCPSessionSnapshot &) {}},
        {"a result", true, true, append(200)},
        {"another result, not written yet", true, false, append(201)},
        {"a third result, written with the second", true, true, append(202)},
        {"nothing changed (the status did)", true, true, [](MCPSessionSnapshot &) {}},
        {"the fields changed", true, true, [](MCPSessionSnapshot &s) { s.title = QStringLiteral("改名"); }},
        {"an utterance edited among those written", false, true,
         [](MCPSessionSnapshot &s) { s.transcripts[2].text = QStringLiteral("編集"); }},
        {"a result after the edit", true, false, append(203)},
        {"an utterance removed before the result was written", false, true,
         [](MCPSessionSnapshot &s) { s.transcripts.removeAt(1); }},
        {"an utterance appended that goes before the last one written", true, true,
         [&](MCPSessionSnapshot &s) {
             s.transcripts.insert(s.transcripts.size() - 1, utterance(204, QStringLiteral("割込"), 9550, 9580, at));
         }},
        {"emptied", false, true, [](MCPSessionSnapshot &s) { s.transcripts.clear(); }},
        {"the first utterance of an empty list", true, true, append(205)},
        {"another session with the same utterances", true, true, [](MCPSessionSnapshot &s) { s.id = uuid(2); }},
    };
    MCPSnapshotSessionText text;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.change(session);
        ++revision.revision;
        if (!step.appendsOnly)
            revision.appendedOnlySince = revision.revision;
        ASSERT_TRUE(text.update(session, revision));
        if (step.writes) {
            ASSERT_TRUE(text.write(folder, fileName, before, "}"));
            EXPECT_EQ(readFile(temporary), before + session.toCompactJsonText() + '}');
        }
    }

    // No session.
    ASSERT_TRUE(text.update(std::nullopt));
    ASSERT_TRUE(text.write(folder, fileName, before, "}"));
    EXPECT_EQ(readFile(temporary), before + "null}");
    ASSERT_TRUE(text.update(session, {++revision.revision, revision.revision}));
    ASSERT_TRUE(text.write(folder, fileName, before, "}"));
    EXPECT_EQ(readFile(temporary), before + session.toCompactJsonText() + '}');

    // Someone else's file in place of the one written, or other bytes written over it in place:
    // never read as the utterances written. The whole session is encoded again.
    const QString path = temporary.filePath(QString::fromLatin1(fileName));
    const qint64 size = readFile(temporary).size();
    {
        QFile file(path);
        ASSERT_TRUE(file.remove());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{}");
    }
    EXPECT_FALSE(text.keepsWrittenFile(folder, fileName));
    append(206)(session);
    ASSERT_TRUE(text.update(session, {++revision.revision, revision.revision}));
    ASSERT_TRUE(text.write(folder, fileName, before, "}"));
    EXPECT_EQ(readFile(temporary), before + session.toCompactJsonText() + '}');

    const QByteArray foreign = QByteArray(readFile(temporary).size(), 'x');
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite)); // the same file, the same size
        file.write(foreign);
    }
    ASSERT_GT(foreign.size(), size);
    EXPECT_TRUE(text.keepsWrittenFile(folder, fileName));
    append(207)(session);
    ++revision.revision;
    ASSERT_TRUE(text.update(session, revision));
    EXPECT_FALSE(text.write(folder, fileName, before, "}"));
    EXPECT_EQ(readFile(temporary), foreign);
    ASSERT_TRUE(text.update(session, revision));
    ASSERT_TRUE(text.write(folder, fileName, before, "}"));
    EXPECT_EQ(readFile(temporary), before + session.toCompactJsonText() + '}');
}

// The bridge hands over only the utterances after those encoded once it holds them: every file is
// still the whole encoding, however many tails came between two files, and a tail that does not
// follow exactly what is encoded is refused and lets everything go, until the whole session comes.
TEST(MCPSnapshotSessionTextTest, UtterancesHandedOverAfterThoseEncoded)
{
    QTemporaryDir temporary;
    const FolderDescriptor::Opened opened = FolderDescriptor::open(temporary.path());
    ASSERT_TRUE(opened.folder.isOpen());
    const FolderDescriptor &folder = opened.folder;

    const QDateTime at = QDateTime::fromString(QStringLiteral("2025-03-14T09:00:00Z"), Qt::ISODate);
    MCPSessionSnapshot session;
    session.id = uuid(1);
    session.title = QStringLiteral("定例");
    session.createdAt = at;
    session.updatedAt = at;
    for (quint32 n = 0; n < 4; ++n)
        session.transcripts.append(utterance(100 + n, QStringLiteral("発話 %1").arg(n), n * 1000, n * 1000 + 900, at));

    // `from`: the index the utterances handed over start at (0: the whole session); `shift` moves
    // it off what is encoded. `appendsOnly` and `writes` as in EveryFileIsTheWholeEncoding.
    enum class Handed { Whole, Tail, TailOfAnotherSession };
    struct Step {
        const char *name;
        bool appendsOnly;
        Handed handed;
        qsizetype shift;
        bool writes;
        bool accepted;
        std::function<void(MCPSessionSnapshot &)> change;
    };
    const auto append = [&](quint32 n) {
        return [&, n](MCPSessionSnapshot &s) {
            s.transcripts.append(utterance(n, QStringLiteral("追加 %1").arg(n), n * 100, n * 100 + 50, at));
        };
    };
    const auto nothing = [](MCPSessionSnapshot &) {};
    const QList<Step> steps{
        {"the whole session first", false, Handed::Whole, 0, true, true, nothing},
        {"one result", true, Handed::Tail, 0, true, true, append(200)},
        {"a result not written yet", true, Handed::Tail, 0, false, true, append(201)},
        {"two more, written with the one before", true, Handed::Tail, 0, true, true,
         [&](MCPSessionSnapshot &s) {
             append(202)(s);
             append(203)(s);
         }},
        {"nothing appended, the fields changed", true, Handed::Tail, 0, true, true,
         [](MCPSessionSnapshot &s) { s.title = QStringLiteral("改名"); }},
        {"a result, then the whole session, not written", true, Handed::Tail, 0, false, true, append(204)},
        {"the whole session with a result more", true, Handed::Whole, 0, false, true, append(205)},
        {"a tail after those", true, Handed::Tail, 0, true, true, append(206)},
        {"a tail that starts one early", true, Handed::Tail, -1, false, false, append(207)},
        {"the whole session again", false, Handed::Whole, 0, true, true, nothing},
        {"a tail that leaves one out", true, Handed::Tail, 1, false, false,
         [&](MCPSessionSnapshot &s) {
             append(208)(s);
             append(209)(s);
         }},
        {"the whole session after the refusal", false, Handed::Whole, 0, true, true, nothing},
        {"a tail after an edit", false, Handed::Tail, 0, false, false,
         [](MCPSessionSnapshot &s) { s.transcripts[1].text = QStringLiteral("編集"); }},
        {"whole", false, Handed::Whole, 0, true, true, nothing},
        {"a tail of another session", true, Handed::TailOfAnotherSession, 0, false, false, append(210)},
        {"whole once more", false, Handed::Whole, 0, true, true, nothing},
    };
    MCPTranscriptRevision revision;
    MCPSnapshotSessionText text;
    qsizetype encoded = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.change(session);
        ++revision.revision;
        if (!step.appendsOnly)
            revision.appendedOnlySince = revision.revision;
        MCPSessionSnapshot handed = session;
        qsizetype from = 0;
        if (step.handed != Handed::Whole) {
            from = encoded + step.shift;
            handed.transcripts = session.transcripts.mid(from);
            if (step.handed == Handed::TailOfAnotherSession)
                handed.id = uuid(3);
        }
        EXPECT_EQ(text.update(handed, revision, from), step.accepted);
        if (!step.accepted) {
            // Everything let go: nothing is written until the whole session comes.
            encoded = 0;
            continue;
        }
        encoded = session.transcripts.size();
        if (step.writes) {
            ASSERT_TRUE(text.write(folder, fileName, before, "}"));
            EXPECT_EQ(readFile(temporary), before + session.toCompactJsonText() + '}');
        }
    }
}

} // namespace
} // namespace mcp_snapshot_session_text_test
} // namespace voxlane::test
