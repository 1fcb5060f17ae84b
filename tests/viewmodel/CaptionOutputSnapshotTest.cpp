// The caption output snapshot of a session, against a real view model and store: which copy of
// the session it reads, the newest hundred final items in start order, readings, translations,
// interim items, and when there is none.

#include "ViewModelTestSupport.h"
#include "LiveRunPlacement.h"

#include "model/StoreThreadCheck.h"
#include "model/StoredJson.h"

#include <set>
#include <string>

namespace voxlane::test {
namespace {

// Every test builds its session by hand and gives it to the model in one of three ways: placed as
// a live run, saved to the account's store, or selected as the active session. It then compares
// the snapshot that comes back. The first two ways leave the session unselected, so they show what
// caption output does without the window showing it.
class CaptionOutputSnapshotTest : public ViewModelTest
{
protected:
    // Used for the sign-in, for the sessions made and for the store they are saved in. The three
    // have to agree, since a session made for another account is expected to give no snapshot.
    const QString account = QStringLiteral("user-demo");

    // The snapshot as caption output gets it: a session the window holds no copy of is read on
    // the store's owner first.
    static std::optional<CaptionOutputSnapshot> snapshotOf(MainViewModel &model, const QUuid &sessionID)
    {
        // None can mean two things here: the session cannot be shown, or a read has just been
        // started for it. isReading tells them apart, and only the second is worth waiting for.
        auto snapshot = model.captionOutput().snapshot(sessionID);
        if (snapshot || !model.captionOutput().isReading(sessionID))
            return snapshot;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one. A read that never ends is recorded as a failure and the
        // helper goes on.
        EXPECT_TRUE(waitUntil([&] { return !model.captionOutput().isReading(sessionID); }));
        // The second ask picks up what the read left. It may still be none, so callers check the
        // optional before they read from it.
        return model.captionOutput().snapshot(sessionID);
    }

    MainViewModel &signedIn()
    {
        // Stored before the launch, because the launch is what restores the account. The check
        // below stops a failed restore from passing as "no snapshot" in the tests that expect
        // none.
        storeSignedInAccount(account);
        MainViewModel &model = launchAndRestore();
        EXPECT_TRUE(model.account().isAuthenticated());
        return model;
    }

    // Each call makes a new id, so two inputs with the same language and label stay distinct.
    // Items and interim texts refer to an input by this id.
    static InputConfiguration input(RecognitionLanguage language, const QString &label)
    {
        InputConfiguration i;
        i.id = QUuid::createUuid();
        i.recognitionLanguage = language;
        i.label = label;
        i.colorHex = QStringLiteral("336699");
        return i;
    }

    // The item is tied to its input by id alone; language, label and colour are copies. Nothing
    // checks that the input belongs to the session or that the end follows the start, and tests
    // use both freedoms.
    TranscriptItem item(const InputConfiguration &from, const QString &text, qint64 start, qint64 end)
    {
        TranscriptItem i;
        i.id = QUuid::createUuid();
        i.inputID = from.id;
        i.recordingID = QUuid::createUuid();
        i.recognitionLanguage = from.recognitionLanguage;
        i.label = from.label;
        i.colorHex = from.colorHex;
        // Items made while the clock stands still share this date, so their order comes from the
        // start offset unless a test changes the date itself.
        i.recognitionStartedAt = m_clock.now();
        i.startMilliseconds = start;
        i.endMilliseconds = end;
        i.text = text;
        i.createdAt = m_clock.now();
        return i;
    }

    static ACPRecognitionMetadata tokens(const QList<std::pair<QString, QString>> &pairs)
    {
        ACPRecognitionMetadata metadata;
        metadata.eventType = QStringLiteral("A");
        for (const auto &[written, spoken] : pairs) {
            ACPRecognitionToken token;
            token.written = written;
            // A null reading leaves `spoken` unset, which stands for a token recognized without a
            // reading. An empty string that is not null would still be set.
            if (!spoken.isNull())
                token.spoken = spoken;
            metadata.tokens.append(token);
        }
        return metadata;
    }

    static QStringList texts(const CaptionOutputSnapshot &snapshot)
    {
        QStringList result;
        for (const CaptionOutputItem &i : snapshot.items)
            result.append(i.text);
        return result;
    }

    // Places the session as a running one and returns its context, so that a test can add interim
    // text after the placing.
    LiveRecognitionContext &running(MainViewModel &model, const VoxlaneSession &session)
    {
        LiveRecognitionContext context;
        context.sessionID = session.id;
        context.runID = QUuid::createUuid();
        // The session is copied, so a later change to the test's own value does not reach the run.
        // A test that wants to change the running session has to go through the model's run.
        context.session = session;
        return placeLiveRun(model, context);
    }
};

TEST_F(CaptionOutputSnapshotTest, TheNewestHundredFinalItemsInStartOrderThenOneInterimItemPerInput)
{
    MainViewModel &model = signedIn();
    const InputConfiguration mic = input(RecognitionLanguage::japanese, QStringLiteral("マイク"));
    const InputConfiguration app = input(RecognitionLanguage::english, QStringLiteral("アプリ"));
    VoxlaneSession session = makeStoredSession(QStringLiteral("会議"), account);
    session.inputs = {mic, app};
    // 250 utterances stored newest first: the snapshot keeps 150..249, oldest of them first.
    for (int n = 249; n >= 0; --n)
        session.transcripts.append(item(mic, QStringLiteral("発話%1").arg(n), n * 1000, n * 1000 + 500));
    LiveRecognitionContext &context = running(model, session);
    // Of the three interim texts only this one may become an item. The surrounding blanks are
    // there to show that a text is tested for being blank without being trimmed.
    context.interimText.insert(app.id, QStringLiteral("  still talking \n"));
    context.interimText.insert(mic.id, QStringLiteral(" \n "));            // blank: no item
    context.interimText.insert(QUuid::createUuid(), QStringLiteral("外")); // not an input of the session

    const auto snapshot = snapshotOf(model, session.id);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->sessionID, session.id);
    EXPECT_EQ(snapshot->title, QStringLiteral("会議"));
    // 100 final items and 1 interim item: the limit of a hundred does not count the interim one.
    ASSERT_EQ(snapshot->items.size(), 101);
    EXPECT_EQ(snapshot->items.first().text, QStringLiteral("発話150"));
    EXPECT_EQ(snapshot->items[99].text, QStringLiteral("発話249"));
    // The list was filled from n = 249 down, so its first transcript is the newest and must come
    // out as the last final item. Keeping the last hundred of the list as stored would have given
    // 0..99 instead.
    EXPECT_EQ(snapshot->items[99].id, formatStoredUuid(session.transcripts.first().id));
    const CaptionOutputItem &interim = snapshot->items.last();
    EXPECT_EQ(interim.id, QStringLiteral("interim-") + formatStoredUuid(app.id));
    EXPECT_EQ(interim.text, QStringLiteral("  still talking \n")); // untrimmed
    EXPECT_TRUE(interim.isInterim);
    EXPECT_FALSE(interim.isJapanese);
    EXPECT_EQ(interim.sourceDuration, 0);
    EXPECT_FALSE(interim.revealStartedAt.has_value());
    EXPECT_FALSE(interim.translation.has_value());
    EXPECT_FALSE(snapshot->showsTranslation);
    // Utterance 150 runs from 150000 to 150500 ms, and the duration is given in seconds: 500 ms is
    // 0.5.
    EXPECT_DOUBLE_EQ(snapshot->items.first().sourceDuration, 0.5);
    // The clock's time as it stands: the item's start offset of 150 seconds is not added to it.
    EXPECT_EQ(snapshot->items.first().revealStartedAt, m_clock.now());
}

TEST_F(CaptionOutputSnapshotTest, EditsBlankTextsEqualStartsAndNegativeDurations)
{
    MainViewModel &model = signedIn();
    const InputConfiguration mic = input(RecognitionLanguage::japanese, QStringLiteral("マイク"));
    VoxlaneSession session = makeStoredSession(QStringLiteral("会議"), account);
    session.inputs = {mic};
    TranscriptItem blankEdit = item(mic, QStringLiteral("消された"), 0, 1000);
    blankEdit.edit = TranscriptEdit();
    // The edit replaces the recognized text even when it is blank, so the item disappears although
    // its recognized text is not blank.
    blankEdit.edit->text = QStringLiteral(" \n");
    TranscriptItem edited = item(mic, QStringLiteral("誤認識"), 1000, 2000);
    edited.edit = TranscriptEdit();
    edited.edit->text = QStringLiteral("正しい文");
    TranscriptItem later = item(mic, QStringLiteral("後で作られた"), 3000, 2500); // ends before it starts
    // Five seconds newer than `earlier`, which falls on the same instant. It stands first in the
    // session's list and is still expected last, so the list's order does not settle the tie.
    later.createdAt = m_clock.now().addSecs(5);
    TranscriptItem earlier = item(mic, QStringLiteral("先に作られた"), 3000, 4000);
    // Another start date with the same instant: the key is the start date plus the offset.
    earlier.recognitionStartedAt = m_clock.now().addSecs(2);
    // Two seconds of later start date plus 1000 ms of offset is 3000 ms after the clock's time,
    // the same instant as `later` with its offset of 3000. Sorting by offset alone would make this
    // item equal to `edited`.
    earlier.startMilliseconds = 1000;
    // Blank as recognized, with no edit: left out just like the item whose edit is blank.
    TranscriptItem blank = item(mic, QStringLiteral("   "), 500, 600);
    session.transcripts = {later, blank, edited, earlier, blankEdit};
    running(model, session);

    const auto snapshot = snapshotOf(model, session.id);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(texts(*snapshot), (QStringList{QStringLiteral("正しい文"), QStringLiteral("先に作られた"),
                                             QStringLiteral("後で作られた")}));
    // The last item is `later`, which runs from 3000 to 2500 ms. The difference of -500 is raised
    // to 0 rather than passed on.
    EXPECT_EQ(snapshot->items[2].sourceDuration, 0);
}

TEST_F(CaptionOutputSnapshotTest, ReadingsOnlyForItemsOfJapaneseInputsFromTheTokensOrTheDictionary)
{
    MainViewModel &model = signedIn();
    const InputConfiguration mic = input(RecognitionLanguage::japanese, QStringLiteral("マイク"));
    const InputConfiguration english = input(RecognitionLanguage::english, QStringLiteral("英語"));
    const InputConfiguration removed = input(RecognitionLanguage::japanese, QStringLiteral("外した入力"));
    VoxlaneSession session = makeStoredSession(QStringLiteral("会議"), account);
    // `removed` is left out on purpose, so the item made from it refers to an input the session
    // does not have.
    session.inputs = {mic, english};

    TranscriptItem withTokens = item(mic, QStringLiteral("お茶を食べる"), 0, 1000);
    // Kana shared by the written form and the reading is cut from both ends, and the mark inside
    // the reading is dropped: お茶 with お*ちゃ leaves 茶 and ちゃ, 食べる with たべる leaves 食 and た. を reads
    // as it is written and gives nothing. The last token is not in the item's text, and no reading
    // is expected from it.
    withTokens.acp = tokens({{QStringLiteral("お茶"), QStringLiteral("お*ちゃ")},
                             {QStringLiteral("を"), QStringLiteral("を")},
                             {QStringLiteral("食べる"), QStringLiteral("たべる")},
                             {QStringLiteral("東京"), QStringLiteral("_とうきょう")}});
    TranscriptItem withoutReadings = item(mic, QStringLiteral("東京に行きます"), 1000, 2000);
    // The token is there but has no reading, which is the case that falls back to the dictionary.
    withoutReadings.acp = tokens({{QStringLiteral("東京に行きます"), QString()}});
    TranscriptItem englishItem = item(english, QStringLiteral("東京"), 2000, 3000);
    englishItem.recognitionLanguage = RecognitionLanguage::japanese; // the item's own language is not consulted
    englishItem.acp = tokens({{QStringLiteral("東京"), QStringLiteral("とうきょう")}});
    TranscriptItem orphan = item(removed, QStringLiteral("東京"), 3000, 4000);
    // The item says Japanese and has a usable reading, yet its input is not in the session. It is
    // still listed, but as not Japanese and without readings.
    orphan.acp = tokens({{QStringLiteral("東京"), QStringLiteral("とうきょう")}});
    session.transcripts = {withTokens, withoutReadings, englishItem, orphan};
    running(model, session);

    const auto snapshot = snapshotOf(model, session.id);
    ASSERT_TRUE(snapshot.has_value());
    ASSERT_EQ(snapshot->items.size(), 4);
    EXPECT_TRUE(snapshot->items[0].isJapanese);
    EXPECT_EQ(snapshot->items[0].rubyTokens,
              (QList<CaptionRubyToken>{{QStringLiteral("茶"), QStringLiteral("ちゃ")},
                                       {QStringLiteral("食"), QStringLiteral("た")}}));
    // No reading in the recognition tokens: the dictionary's readings.
    EXPECT_EQ(snapshot->items[1].rubyTokens,
              (QList<CaptionRubyToken>{{QStringLiteral("東京"), QStringLiteral("とうきょう")},
                                       {QStringLiteral("行"), QStringLiteral("い")}}));
    EXPECT_FALSE(snapshot->items[2].isJapanese);
    EXPECT_TRUE(snapshot->items[2].rubyTokens.isEmpty());
    EXPECT_FALSE(snapshot->items[3].isJapanese);
    EXPECT_TRUE(snapshot->items[3].rubyTokens.isEmpty());
}

TEST_F(CaptionOutputSnapshotTest, TheFirstListedTranslationOfAnItemIsUsedAndPassThroughNever)
{
    MainViewModel &model = signedIn();
    const InputConfiguration mic = input(RecognitionLanguage::japanese, QStringLiteral("マイク"));
    VoxlaneSession session = makeStoredSession(QStringLiteral("会議"), account);
    session.inputs = {mic};
    const TranscriptItem a = item(mic, QStringLiteral("こんにちは"), 0, 1000);
    const TranscriptItem b = item(mic, QStringLiteral("さようなら"), 1000, 2000);
    session.transcripts = {a, b};
    auto translation = [&](const TranscriptItem &source, const QString &text, bool passThrough) {
        RealtimeTranscriptTranslation t;
        t.id = QUuid::createUuid();
        t.sourceTranscriptID = source.id;
        t.sourceText = source.text;
        t.targetLanguageCode = QStringLiteral("en");
        t.text = text;
        t.isPassThrough = passThrough;
        t.createdAt = m_clock.now();
        return t;
    };
    // Both translations of `a` have the same creation time and target, so the list's order is what
    // makes "Hello" win over "Hi". The one of `b` merely repeats the source text and is marked as
    // passed through, so `b` must show none.
    session.realtimeTranslations = {translation(a, QStringLiteral("Hello"), false),
                                    translation(a, QStringLiteral("Hi"), false),
                                    translation(b, QStringLiteral("さようなら"), true)};
    // Switched off: the flag says so, yet the items keep their translations.
    session.realtimeTranslationConfiguration = RealtimeTranslationConfiguration{false, true, QStringLiteral("en"),
                                                                               QStringLiteral("英語")};
    running(model, session);

    auto snapshot = snapshotOf(model, session.id);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_FALSE(snapshot->showsTranslation);
    EXPECT_EQ(snapshot->items[0].translation, std::optional<QString>(QStringLiteral("Hello")));
    EXPECT_FALSE(snapshot->items[1].translation.has_value());

    // Changed in the run's own copy, since `session` was copied when the run was placed. The next
    // ask has to show the change, so a running session's snapshot cannot be one kept from an
    // earlier ask.
    model.liveRecognition().run(session.id)->session.realtimeTranslationConfiguration->isEnabled = true;
    snapshot = snapshotOf(model, session.id);
    EXPECT_TRUE(snapshot->showsTranslation);
}

TEST_F(CaptionOutputSnapshotTest, TheLiveCopyFirstThenTheActiveOrStoredOneAndNoneWhereItCannotBeShown)
{
    MainViewModel &model = signedIn();
    const InputConfiguration mic = input(RecognitionLanguage::japanese, QStringLiteral("マイク"));
    VoxlaneSession session = makeStoredSession(QStringLiteral("保存済み"), account);
    session.inputs = {mic};
    session.transcripts = {item(mic, QStringLiteral("保存された発話"), 0, 1000)};
    auto store = openStore(account);
    // Saved after the launch and never selected, so the window holds no copy and the first
    // snapshot has to come from a read.
    ASSERT_TRUE(store->save(session).ok());

    // Stored only: read from disk, no interim items.
    auto snapshot = snapshotOf(model, session.id);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(texts(*snapshot), QStringList{QStringLiteral("保存された発話")});

    // Running: the live copy with its interim text.
    VoxlaneSession live = session;
    live.title = QStringLiteral("実行中");
    live.transcripts.append(item(mic, QStringLiteral("新しい発話"), 1000, 2000));
    // The ask above has already read the stored copy of this same id. The run must now win over
    // it, while the file keeps the old title and its single utterance.
    running(model, live).interimText.insert(mic.id, QStringLiteral("途中"));
    snapshot = snapshotOf(model, session.id);
    EXPECT_EQ(snapshot->title, QStringLiteral("実行中"));
    EXPECT_EQ(texts(*snapshot), (QStringList{QStringLiteral("保存された発話"), QStringLiteral("新しい発話"),
                                             QStringLiteral("途中")}));

    // A media session, another account's session and an unknown one give none.
    VoxlaneSession media = makeStoredSession(QStringLiteral("動画"), account, VoxlaneSessionType::media);
    // Saved in the signed-in account's own store, so it is the session's type and not a missing
    // file that gives none.
    ASSERT_TRUE(store->save(media).ok());
    EXPECT_FALSE(snapshotOf(model, media.id).has_value());
    VoxlaneSession foreign = makeStoredSession(QStringLiteral("他人"), QStringLiteral("user-other"));
    // Saved in the other account's store, so the session does exist, just not for the account
    // signed in.
    ASSERT_TRUE(openStore(QStringLiteral("user-other"))->save(foreign).ok());
    EXPECT_FALSE(snapshotOf(model, foreign.id).has_value());
    EXPECT_FALSE(snapshotOf(model, QUuid::createUuid()).has_value());
}

TEST_F(CaptionOutputSnapshotTest, SignedOutNoSessionHasASnapshot)
{
    MainViewModel &model = signedIn();
    VoxlaneSession session = makeStoredSession(QStringLiteral("保存済み"), account);
    ASSERT_TRUE(openStore(account)->save(session).ok());
    // Selected first so that the window holds a copy. Signing out then has to hide captions that
    // could be shown without any read.
    selectSessionAndWait(model, session.id);
    // Shows that there was a snapshot to lose; without it the last check could pass for a session
    // that never had one.
    ASSERT_TRUE(snapshotOf(model, session.id).has_value());
    model.account().logout();
    ASSERT_TRUE(waitUntil([&] { return !model.account().isAuthenticated(); }));
    EXPECT_FALSE(snapshotOf(model, session.id).has_value());
}

TEST_F(CaptionOutputSnapshotTest, TheActiveSessionWithTheViewModelsInterimText)
{
    MainViewModel &model = signedIn();
    const InputConfiguration mic = input(RecognitionLanguage::japanese, QStringLiteral("マイク"));
    VoxlaneSession session = makeStoredSession(QStringLiteral("表示中"), account);
    session.inputs = {mic};
    session.transcripts = {item(mic, QStringLiteral("表示中の発話"), 0, 1000)};
    ASSERT_TRUE(openStore(account)->save(session).ok());
    selectSessionAndWait(model, session.id);
    ASSERT_TRUE(waitUntil([&] { return model.activeSession() && model.activeSession()->id == session.id; }));

    // The active copy, not the file: a change that is not saved yet shows.
    VoxlaneSession changed = *model.activeSession();
    changed.title = QStringLiteral("未保存の題名");
    // The changed copy becomes the active session and the test does not save it. The file still
    // has the title 表示中, so the two titles tell which copy the snapshot came from.
    model.activateSession(changed);
    const auto snapshot = snapshotOf(model, session.id);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->title, QStringLiteral("未保存の題名"));
}

// Caption output of a session neither shown nor running comes from what the window holds: the copy
// kept when it was last shown (a rename since shows with the list's title), or one read once on
// the store's owner for a session it never held. The window's thread never reads the store for it.
TEST_F(CaptionOutputSnapshotTest, ASessionNotShownComesFromTheKeptCopyOrFromOneReadOnTheStoresOwner)
{
    MainViewModel &model = signedIn();
    const InputConfiguration mic = input(RecognitionLanguage::english, QStringLiteral("マイク"));
    const auto stored = [&](const QString &title, const QString &text) {
        VoxlaneSession session = makeStoredSession(title, account);
        session.inputs = {mic};
        session.transcripts = {item(mic, text, 0, 1000)};
        // Written through a store the test opens itself, not through the model's, whose calling
        // threads are examined at the end.
        EXPECT_TRUE(openStore(account)->save(session).ok());
        return session;
    };
    const VoxlaneSession shownBefore = stored(QStringLiteral("一つ目"), QStringLiteral("first words"));
    const VoxlaneSession shownNow = stored(QStringLiteral("二つ目"), QStringLiteral("second words"));
    const VoxlaneSession neverShown = stored(QStringLiteral("三つ目"), QStringLiteral("third words"));
    // Started before the first selection, so the reads for showing sessions are counted along with
    // those for caption output.
    StoreThreadCheck::recordCallingThreads(&model.store());

    selectSessionAndWait(model, shownBefore.id);
    // Asked for while the session is shown, which leaves caption output a copy to keep. The room
    // is asked directly here and below, because snapshotOf would wait out a read and hide that one
    // had happened.
    ASSERT_TRUE(model.captionOutput().snapshot(shownBefore.id).has_value());
    selectSessionAndWait(model, shownNow.id);

    // Shown before: its captions at once, as they were, with nothing read.
    auto snapshot = model.captionOutput().snapshot(shownBefore.id);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_FALSE(model.captionOutput().isReading(shownBefore.id));
    EXPECT_EQ(snapshot->title, QStringLiteral("一つ目"));
    EXPECT_EQ(texts(*snapshot), QStringList{QStringLiteral("first words")});
    // The session is no longer the active one, so the new title has to come from the list while
    // the captions stay those of the kept copy. The rename may take a while to show, hence the
    // wait.
    model.renameSession(shownBefore.id, QStringLiteral("改名した会議"));
    ASSERT_TRUE(waitUntil([&] {
        const auto renamed = model.captionOutput().snapshot(shownBefore.id);
        return renamed && renamed->title == QStringLiteral("改名した会議");
    }));

    // Never held: none while it is read on the owner, then its captions, read once.
    EXPECT_FALSE(model.captionOutput().snapshot(neverShown.id).has_value());
    EXPECT_TRUE(model.captionOutput().isReading(neverShown.id));
    // Asks again while the first read may still be under way, then waits for that read to end.
    snapshot = snapshotOf(model, neverShown.id);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(texts(*snapshot), QStringList{QStringLiteral("third words")});
    // Lets the work begun above finish before the thread names are collected, so that a late call
    // to the store is not missed.
    settle(model);

    // A set, since a thread may call the store many times and only which threads did so matters.
    std::set<std::string> threads;
    for (const QString &name : StoreThreadCheck::callingThreads(&model.store()))
        threads.insert(name.toStdString());
    // Erasing a name that is not in the set does nothing, so the check holds whether or not the
    // maintenance ran.
    threads.erase("store-opening"); // the folders' maintenance, when the launch started it
    // Exactly one name is left: showing, renaming and reading for captions all reached the store
    // on its owner's thread. A call from the window's thread would add a second name and fail
    // here.
    EXPECT_EQ(threads, std::set<std::string>{"edit-saves"});
}

} // namespace
} // namespace voxlane::test
