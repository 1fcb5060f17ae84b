/*
 * Checks the pure functions that plan a formal translation: which transcript items are translated
 * and in what order, how their content becomes a fingerprint, when an earlier translation session
 * can be reused, and how translated blocks turn back into transcript items. The helpers in the
 * unnamed namespace build fixed inputs, and most tests change a copy of such an input and compare
 * results. The translatable order matters beyond its own test, since the source fingerprint and
 * the coverage check give the same answer for shuffled input. Stored text and user edits are kept
 * apart throughout: an edit decides what is translated, but the stored text is what gets reused.
 */
#include "ManualClock.h"
#include "backend/FormalTranslationPlanning.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

using namespace voxlane;

namespace {

// A whole second on purpose: tests add milliseconds to it to show that the fraction of a run start
// is dropped, and compare its epoch value directly with the signature.
const QDateTime runStart(QDate(2025, 3, 1), QTime(12, 0, 0), Qt::UTC);

// Gives a stable identifier whose last group is n padded to twelve decimal digits, so id(7) ends
// in 000000000007. Smaller numbers sort first, which the tie-break by identifier in the order test
// relies on.
QUuid id(int n)
{
    return QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

// The end is derived as 800 ms after the start, so a start of 1500 gives the 2300 expected in the
// signature test. Input, recording and run identifiers are the same for each item made here, so
// items differ only in what a test passes or changes afterwards.
TranscriptItem item(int n, qint64 startMilliseconds, const QString &text = QStringLiteral("テキスト"),
                    QDateTime startedAt = runStart)
{
    TranscriptItem item;
    item.id = id(n);
    item.inputID = id(900);
    item.recordingID = id(901);
    item.recognitionRunID = id(902);
    item.label = QStringLiteral("マイク");
    item.colorHex = QStringLiteral("10B981");
    item.recognitionStartedAt = startedAt;
    item.startMilliseconds = startMilliseconds;
    item.endMilliseconds = startMilliseconds + 800;
    item.text = text;
    item.createdAt = runStart;
    return item;
}

// Takes the item by value and returns the changed copy. The stored text stays beside the edit, so
// a test can tell which of the two a function reads.
TranscriptItem withEdit(TranscriptItem item, const QString &text)
{
    TranscriptEdit edit;
    edit.text = text;
    item.edit = edit;
    return item;
}

// Builds an item of a finished translation. Without explicit sources it names its own id(n) as the
// source. The token is passed through as given, so absent (nullopt) and empty can be tested as
// separate cases.
TranscriptItem translated(int n, const std::optional<QString> &reuseToken, QList<QUuid> sources = {})
{
    TranscriptItem result = item(n, n * 1000, QStringLiteral("translation %1").arg(n));
    result.translationSource = TranscriptTranslationSource{
        sources.isEmpty() ? QList<QUuid>{id(n)} : sources, QStringLiteral("原文%1").arg(n),
        QStringLiteral("sha256-nfc-v1:%1").arg(n), QStringLiteral("ja"), QStringLiteral("standin"), false, reuseToken};
    return result;
}

QList<QUuid> ids(const QList<TranscriptItem> &items)
{
    QList<QUuid> result;
    for (const TranscriptItem &item : items)
        result.append(item.id);
    return result;
}

// Fixes the target language to "en" and leaves state, segmentation version and fingerprint to the
// caller, because these are what the reuse decision is tested against.
VoxlaneSession translationSession(QList<TranscriptItem> items, TranslationGenerationState state,
                                  std::optional<qint64> version, const QString &fingerprint)
{
    VoxlaneSession session;
    session.id = id(500);
    session.sessionRole = VoxlaneSessionRole::translation;
    TranslationSessionMetadata metadata;
    metadata.sourceSessionID = id(501);
    metadata.targetLanguageCode = QStringLiteral("en");
    metadata.generationState = state;
    metadata.sourceRevisionFingerprint = fingerprint;
    metadata.blockSegmentationVersion = version;
    session.translationMetadata = metadata;
    session.transcripts = std::move(items);
    return session;
}

// The values differ from those set by item(), for example input 910 against 900 and another label
// and colour, so a test can see whether a field of the result came from the block or from the
// source item. The recognition run is left unset here.
FormalTranslationBlock block(QList<QUuid> sources, const QString &language = QStringLiteral("ja"))
{
    FormalTranslationBlock block;
    block.sourceTranscriptIDs = std::move(sources);
    block.sourceText = QStringLiteral("原文");
    block.sourceTextFingerprint = QStringLiteral("sha256-nfc-v1:f");
    block.sourceLanguageCode = language;
    block.translatedText = QStringLiteral("Translated");
    block.startMilliseconds = 100;
    block.endMilliseconds = 900;
    block.inputID = id(910);
    block.recordingID = id(911);
    block.label = QStringLiteral("アプリ");
    block.colorHex = QStringLiteral("8B5CF6");
    block.provider = QStringLiteral("standin");
    block.reuseToken = QStringLiteral("tok");
    return block;
}

} // namespace

TEST(FormalTranslationPlanning, TranslatableItemsInTranslationOrder)
{
    // Item 3's run started one second later with 1,000 ms less offset: the same absolute start as
    // item 2, so the offset decides, and with equal offsets the identifier.
    const TranscriptItem first = item(5, 500);
    // Run start plus offset is 12:00:02 for this item (12:00:01 + 1,000 ms) and for the next one
    // (12:00:00 + 2,000 ms). The smaller offset wins, so item 3 comes before item 2 although its
    // identifier is higher.
    const TranscriptItem sameStartLessOffset = item(3, 1000, QStringLiteral("b"), runStart.addSecs(1));
    const TranscriptItem sameStartMoreOffset = item(2, 2000, QStringLiteral("a"));
    const TranscriptItem tieByIdLow = item(7, 3000, QStringLiteral("c"));
    const TranscriptItem tieByIdHigh = item(8, 3000, QStringLiteral("d"));
    // A fraction of a second of the run start does not count.
    const TranscriptItem fraction = item(9, 3000, QStringLiteral("e"), runStart.addMSecs(900));
    // The edit takes the place of the stored text even when it is blank, so this item drops out
    // despite its stored text. The next item is the reverse: blank as stored, kept because of its
    // edit.
    const TranscriptItem blankEdit = withEdit(item(10, 100, QStringLiteral("stored")), QStringLiteral(" \n"));
    const TranscriptItem blankStoredEdited = withEdit(item(11, 4000, QStringLiteral("  ")), QStringLiteral("edited"));
    const TranscriptItem blank = item(12, 50, QStringLiteral("\t"));
    // An offset before the run start is valid and sorts first: 12:00:00 minus 200 ms.
    const TranscriptItem negative = item(13, -200);

    // The input is shuffled so that the expected order can't come from the input order. Items 10
    // and 12 are missing from the result because their effective text is blank.
    const QList<TranscriptItem> translatable = translatableTranscriptItems(
        {tieByIdHigh, blankStoredEdited, fraction, sameStartMoreOffset, blank, first, tieByIdLow, blankEdit,
         sameStartLessOffset, negative});
    EXPECT_EQ(ids(translatable),
              (QList<QUuid>{id(13), id(5), id(3), id(2), id(7), id(8), id(9), id(11)}));
    EXPECT_EQ(translatable[0], negative); // returned whole and unchanged
}

TEST(FormalTranslationPlanning, FingerprintHashesTheSignaturesOfTheTranslatableItems)
{
    TranscriptItem a = item(1, 0, QStringLiteral("こんにちは"));
    // An absent run identifier must still take up its place in the signature as an empty part.
    // Otherwise the parts after it would shift and different items could yield the same text.
    a.recognitionRunID.reset();
    a.recognitionLanguage = RecognitionLanguage::english;
    // The extra 250 ms must not show in the signature: the expected text holds the epoch
    // milliseconds of the bare runStart.
    a.recognitionStartedAt = runStart.addMSecs(250);
    const TranscriptItem b = withEdit(item(2, 1500, QStringLiteral("元")), QStringLiteral("直した"));
    // The parts are joined with the unit separator U+001F, a control character that is not
    // expected in labels or text, which keeps the borders between parts clear.
    const QChar us(0x1F);
    const QString signatureA = QStringList{id(1).toString(QUuid::WithoutBraces), id(900).toString(QUuid::WithoutBraces),
                                           id(901).toString(QUuid::WithoutBraces), QString(), "en", "マイク", "10B981",
                                           QString::number(runStart.toMSecsSinceEpoch()), "0", "800", "こんにちは"}
                                   .join(us);
    EXPECT_EQ(transcriptSignature(a), signatureA);
    // The last part is the edit and not the stored text, so editing an item changes the
    // fingerprint of its session.
    const QString signatureB = QStringList{id(2).toString(QUuid::WithoutBraces), id(900).toString(QUuid::WithoutBraces),
                                           id(901).toString(QUuid::WithoutBraces), id(902).toString(QUuid::WithoutBraces),
                                           "ja", "マイク", "10B981", QString::number(runStart.toMSecsSinceEpoch()),
                                           "1500", "2300", "直した"}
                                   .join(us);
    // The fingerprint is the SHA-256 of the signatures in translation order, one per line with no
    // line break after the last, encoded as UTF-8. Changing a separator or the order of parts
    // makes each stored fingerprint differ, and earlier translations would no longer count as
    // current.
    const QByteArray digest =
        QCryptographicHash::hash((signatureA + "\n" + signatureB).toUtf8(), QCryptographicHash::Sha256).toHex();
    // Passed in reverse and with a blank item between: the function itself sorts and filters, so
    // callers may hand over the raw list.
    const QString fingerprint = sourceRevisionFingerprint({b, item(3, 10, QStringLiteral(" ")), a});
    EXPECT_EQ(fingerprint, "sha256-translation-source-v1:" + QString::fromLatin1(digest));

    // With nothing to translate there is no signature to join, so an empty list and a list of
    // blank items share this one constant value. It is still a well-formed fingerprint, not an
    // empty string.
    const QString empty =
        "sha256-translation-source-v1:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    EXPECT_EQ(sourceRevisionFingerprint({}), empty);
    EXPECT_EQ(sourceRevisionFingerprint({item(4, 0, QStringLiteral("  "))}), empty);

    // Same content in other forms: same fingerprint.
    TranscriptItem lowerColour = a;
    lowerColour.colorHex = QStringLiteral("10b981");
    TranscriptItem decomposedLabel = b;
    decomposedLabel.label = QStringLiteral("マイク").normalized(QString::NormalizationForm_D);
    EXPECT_EQ(sourceRevisionFingerprint({a, b}), fingerprint);
    EXPECT_EQ(sourceRevisionFingerprint({lowerColour, decomposedLabel}), fingerprint);

    // Any change of what is translated: another fingerprint.
    const std::vector<std::function<void(TranscriptItem &)>> changes = {
        [](auto &i) { i.text += QStringLiteral("。"); },
        [](auto &i) { i.startMilliseconds += 1; },
        [](auto &i) { i.endMilliseconds += 1; },
        [](auto &i) { i.inputID = id(77); },
        [](auto &i) { i.label = QStringLiteral("アプリ"); },
        [](auto &i) { i.colorHex = QStringLiteral("10B982"); },
        [](auto &i) { i.recognitionLanguage = RecognitionLanguage::korean; },
        [](auto &i) { i.recognitionRunID = id(78); },
        [](auto &i) { i.recognitionStartedAt = i.recognitionStartedAt.addSecs(1); },
        [](auto &i) { i = withEdit(i, QStringLiteral("編集")); },
    };
    // Each change starts from a fresh copy of the first item, so one change can't hide or undo
    // another. The other item stays the same, which makes the changed field the sole cause of the
    // new fingerprint.
    for (const auto &change : changes) {
        TranscriptItem changed = a;
        change(changed);
        EXPECT_NE(sourceRevisionFingerprint({changed, b}), fingerprint);
    }
    EXPECT_NE(sourceRevisionFingerprint({a}), fingerprint);
}

TEST(FormalTranslationPlanning, ReusableBlocksComeFromItemsWithReuseTokens)
{
    // Carries both an edit and two sources, to show that a block keeps the whole source list and
    // ignores what the user wrote.
    TranscriptItem edited = withEdit(translated(2, QStringLiteral("tok-2"), {id(2), id(3)}), QStringLiteral("user"));
    const VoxlaneSession session = translationSession(
        {translated(1, QStringLiteral("tok-1")), translated(4, std::nullopt), translated(5, QString()), edited},
        TranslationGenerationState::completed, 3, "f");
    // A null session means there is no earlier translation, and gives an empty list.
    EXPECT_TRUE(reusableBlocks(nullptr, "en").isEmpty());
    // The target language of the blocks is the argument, "fr", and not the "en" held in the
    // session's metadata. Items 4 and 5 are skipped because an absent token and an empty token
    // both rule out reuse, which leaves two blocks in the order of the items.
    const QList<ReusableFormalTranslationBlock> blocks = reusableBlocks(&session, "fr");
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks[0], (ReusableFormalTranslationBlock{{id(1)}, "sha256-nfc-v1:1", "ja", "fr", "translation 1",
                                                         "standin", false, "tok-1"}));
    EXPECT_EQ(blocks[1].sourceTranscriptIDs, (QList<QUuid>{id(2), id(3)}));
    EXPECT_EQ(blocks[1].translatedText, QStringLiteral("translation 2")); // the stored text, not the edit
}

// The two answers are linked. A session is reusable here when it is completed, has segmentation
// version 3 and the wanted fingerprint, and holds items that each have a translation source and a
// non-empty token. An update replaces edits when the session is not reusable, has an edited item,
// and is not in the failed or generating state.
TEST(FormalTranslationPlanning, ReuseAndEditReplacementOfAnEarlierTranslation)
{
    using State = TranslationGenerationState;
    const QList<TranscriptItem> reusable{translated(1, QStringLiteral("a")), translated(2, QStringLiteral("b"))};
    QList<TranscriptItem> reusableEdited = reusable;
    reusableEdited[1] = withEdit(reusableEdited[1], QStringLiteral("edit"));
    // Copied from the edited list, so losing one token makes the session unusable and at the same
    // time puts the user's edit at stake: the expected pair is false, true.
    QList<TranscriptItem> editedWithoutToken = reusableEdited;
    editedWithoutToken[0].translationSource->reuseToken = QString();
    // Copied from the list without edits, so the session is not reusable but there is also nothing
    // for an update to replace.
    QList<TranscriptItem> withoutSource = reusable;
    withoutSource[0].translationSource.reset();

    struct Case {
        const char *name;
        std::optional<VoxlaneSession> session;
        bool reusable;
        bool replacesEdits;
    };
    // Missing metadata can't prove that the session is current, so it is not reusable, yet the
    // edits in it still count as edits that an update would replace.
    VoxlaneSession noMetadata = translationSession(reusableEdited, State::completed, 3, "f");
    noMetadata.translationMetadata.reset();
    const Case cases[] = {
        {"none", std::nullopt, false, false},
        {"current", translationSession(reusable, State::completed, 3, "f"), true, false},
        {"current with edits", translationSession(reusableEdited, State::completed, 3, "f"), true, false},
        {"failed", translationSession(reusableEdited, State::failed, 3, "f"), false, false},
        {"generating", translationSession(reusableEdited, State::generating, 3, "f"), false, false},
        {"other fingerprint", translationSession(reusableEdited, State::completed, 3, "g"), false, true},
        {"other fingerprint, no edits", translationSession(reusable, State::completed, 3, "g"), false, false},
        {"version 2", translationSession(reusableEdited, State::completed, 2, "f"), false, true},
        {"no version", translationSession(reusableEdited, State::completed, std::nullopt, "f"), false, true},
        {"no version, no edits", translationSession(reusable, State::completed, std::nullopt, "f"), false, false},
        {"empty reuse token", translationSession(editedWithoutToken, State::completed, 3, "f"), false, true},
        {"item without source", translationSession(withoutSource, State::completed, 3, "f"), false, false},
        {"no items", translationSession({}, State::completed, 3, "f"), false, false},
        {"no metadata", noMetadata, false, true},
    };
    for (const Case &c : cases) {
        // The functions take a pointer, and null stands for "no earlier session". The address
        // points into the case table, which outlives both calls.
        const VoxlaneSession *session = c.session ? &*c.session : nullptr;
        EXPECT_EQ(isReusableTranslationSession(session, "f"), c.reusable) << c.name;
        EXPECT_EQ(updateReplacesEdits(session, "f"), c.replacesEdits) << c.name;
    }
}

// The source identifiers of the blocks, read one after another, must equal the identifiers of the
// translatable items in translation order. How they are split into blocks is free, as long as no
// block is empty.
TEST(FormalTranslationPlanning, BlocksMustCoverEveryTranslatableItemInOrder)
{
    const QUuid a = id(1), b = id(2), c = id(3), blank = id(4), stranger = id(99);
    // Out of order on purpose. Sorted by start the items are a (1000), blank (1500), b (2000), c
    // (3000), and the blank one drops out, so blocks must spell a, b, c. Naming the blank item in
    // a block is as wrong as naming an unknown one.
    const QList<TranscriptItem> source{item(3, 3000), item(1, 1000), item(4, 1500, QStringLiteral(" ")), item(2, 2000)};
    struct Case {
        QList<QList<QUuid>> blocks;
        bool covers;
    };
    // {a}, {b, c} reads a, b, c and passes. {b}, {a, c} names the same items but reads b, a, c and
    // fails. {a}, {}, {b, c} reads correctly and still fails, because a block without sources is
    // refused.
    const Case cases[] = {
        {{{a}, {b, c}}, true},
        {{{a, b}, {b, c}}, false}, // b named twice
        {{{a, a}, {b, c}}, false},
        {{{a}, {b}, {b}, {c}}, false},
        {{{a, b, c}}, true},
        {{{b}, {a, c}}, false},
        {{{a}, {c}}, false},
        {{{a}, {b, c}, {blank}}, false},
        {{{a}, {b, c}, {stranger}}, false},
        {{{a}, {}, {b, c}}, false},
        {{}, false},
    };
    for (const Case &testCase : cases) {
        QList<FormalTranslationBlock> blocks;
        for (const auto &sources : testCase.blocks)
            blocks.append(block(sources));
        EXPECT_EQ(blocksCoverSegments(blocks, source), testCase.covers) << testCase.blocks.size();
    }
    // With no items to translate, a block that names one is surplus and is refused too.
    EXPECT_FALSE(blocksCoverSegments({block({a})}, {}));
}

TEST(FormalTranslationPlanning, BlockKeysCompareLanguagesByTheirKey)
{
    const QString fingerprint = QStringLiteral("sha256-nfc-v1:f");
    // The key is the identifiers joined by commas, the text fingerprint and the language key,
    // separated by "|". The language goes through its key, so zh_CN and zh-Hans both end as
    // zh-hans and lead to the same block.
    const QString key = blockKey({id(1), id(2)}, fingerprint, QStringLiteral("zh_CN"));
    EXPECT_EQ(key, QStringLiteral("00000000-0000-4000-8000-000000000001,00000000-0000-4000-8000-000000000002|"
                                  "sha256-nfc-v1:f|zh-hans"));
    EXPECT_EQ(blockKey({id(1), id(2)}, fingerprint, QStringLiteral("zh-Hans")), key);
    // The order of the sources is part of the key, and the fingerprint is compared with its case.
    // Only the language part is normalised.
    EXPECT_NE(blockKey({id(2), id(1)}, fingerprint, QStringLiteral("zh-Hans")), key);
    EXPECT_NE(blockKey({id(1), id(2)}, QStringLiteral("sha256-nfc-v1:F"), QStringLiteral("zh-Hans")), key);

    // An earlier item's key comes from its translation source; without one all parts are empty.
    const TranscriptItem earlier = translated(1, QStringLiteral("t"), {id(1), id(2)});
    EXPECT_EQ(blockKey(earlier), blockKey({id(1), id(2)}, QStringLiteral("sha256-nfc-v1:1"), QStringLiteral("JA")));
    EXPECT_EQ(blockKey(item(5, 0)), QStringLiteral("||"));
}

TEST(FormalTranslationPlanning, BlocksBecomeConfirmedTranslatedItems)
{
    test::ManualClock clock;
    // English on purpose: had it been Japanese, falling back to the source's language would look
    // the same as recognising "ja". The later run start likewise shows that the value is taken
    // from this item.
    TranscriptItem source = item(1, 0);
    source.recognitionLanguage = RecognitionLanguage::english;
    source.recognitionStartedAt = runStart.addSecs(30);

    struct Case {
        QString language;
        RecognitionLanguage expected;
    };
    // Only an exact code selects a language: "ja" and "ko" are matched, while "fr" and the
    // upper-case "JA" fall back to the source item's English. This differs from block keys, where
    // "JA" and "ja" are equal.
    for (const Case &c : {Case{"fr", RecognitionLanguage::english}, Case{"ja", RecognitionLanguage::japanese},
                          Case{"JA", RecognitionLanguage::english}, Case{"ko", RecognitionLanguage::korean}}) {
        const TranscriptItem made = translatedTranscriptItem(block({id(1)}, c.language), source, nullptr, clock);
        EXPECT_EQ(made.recognitionLanguage, c.expected) << c.language.toStdString();
    }

    FormalTranslationBlock answer = block({id(1), id(2)});
    // Set here because block() leaves it out. It differs from the source item's run 902, so the
    // check below proves that the block's own run is used.
    answer.recognitionRunID = id(912);
    answer.isPassThrough = true;
    const TranscriptItem fresh = translatedTranscriptItem(answer, source, nullptr, clock);
    EXPECT_FALSE(fresh.id.isNull());
    EXPECT_EQ(fresh.inputID, id(910));
    EXPECT_EQ(fresh.recordingID, id(911));
    EXPECT_EQ(fresh.recognitionRunID, id(912));
    EXPECT_EQ(fresh.label, QStringLiteral("アプリ"));
    EXPECT_EQ(fresh.colorHex, QStringLiteral("8B5CF6"));
    // The run start comes from the source item, while the offsets 100 and 900 come from the block.
    EXPECT_EQ(fresh.recognitionStartedAt, source.recognitionStartedAt);
    EXPECT_EQ(fresh.startMilliseconds, 100);
    EXPECT_EQ(fresh.endMilliseconds, 900);
    EXPECT_EQ(fresh.text, QStringLiteral("Translated"));
    EXPECT_EQ(fresh.translationSource,
              (TranscriptTranslationSource{{id(1), id(2)}, "原文", "sha256-nfc-v1:f", "ja", "standin", true, "tok"}));
    // Recognition details and edits describe an item's own text, so a newly translated item starts
    // without them.
    EXPECT_FALSE(fresh.confidence || fresh.acp || fresh.subtitleTiming || fresh.edit);
    EXPECT_EQ(fresh.confirmedAt, clock.now());
    EXPECT_EQ(fresh.createdAt, clock.now());
    // Without an earlier item each call makes a new identifier, even for the same block. Callers
    // that want a stable identity must pass the earlier item.
    EXPECT_NE(translatedTranscriptItem(answer, source, nullptr, clock).id, fresh.id);

    // An update keeps the earlier item's identity, the user's edit and its dates.
    TranscriptItem earlier = withEdit(translated(7, QStringLiteral("old")), QStringLiteral("user text"));
    earlier.createdAt = runStart.addDays(-2);
    earlier.confirmedAt = runStart.addDays(-1);
    // The new translation goes into the stored text while the edit is kept beside it, so the
    // user's wording survives the update.
    const TranscriptItem updated = translatedTranscriptItem(answer, source, &earlier, clock);
    EXPECT_EQ(updated.id, earlier.id);
    EXPECT_EQ(updated.edit, earlier.edit);
    EXPECT_EQ(updated.text, QStringLiteral("Translated"));
    EXPECT_EQ(updated.confirmedAt, earlier.confirmedAt);
    EXPECT_EQ(updated.createdAt, earlier.createdAt);
    // An earlier item that was never confirmed has no date to keep, so the update counts as its
    // confirmation and takes the clock's time.
    earlier.confirmedAt.reset();
    EXPECT_EQ(translatedTranscriptItem(answer, source, &earlier, clock).confirmedAt, clock.now());
}
