// The translation language list and real-time translation of final live items, against the
// backend stand-in: the language request and its fallback, the requests of a final result (bodies
// and idempotency keys recomputed here), the same-language skip, pass-through and empty answers,
// and where a result is stored.

#include "ViewModelTestSupport.h"
#include "LiveRunPlacement.h"

#include "model/StoredJson.h"
#include "model/TranscriptPersistenceWriter.h"

#include <QCryptographicHash>
#include <QJsonArray>

namespace voxlane::test {
namespace {

// Drives the translation part of the view model against a scripted backend and checks what is
// asked, what is shown and where a result ends up. signedIn gives a model whose first language
// load is over. running stores a session and places it as a live run, and
// scheduleRealtimeTranslation then sends a request for each item that needs one; results land in
// the live context's session, or in the shown session when no run holds it. Task keys vanish when
// a request ends, so most tests wait for them to be empty before reading results, errors or the
// backend's request log. Scripts have to be set before the request they answer.
class TranslationFlowsTest : public ViewModelTest
{
protected:
    const QString account = QStringLiteral("user-demo");

    // The file exists only after a usable language answer was cached, so the tests use its
    // presence as a sign and remove it to force a new request.
    QString cachePath() const { return dataFolder() + QStringLiteral("/translation-languages-ja.json"); }

    MainViewModel &signedIn()
    {
        storeSignedInAccount(account);
        MainViewModel &model = launchAndRestore();
        EXPECT_TRUE(model.account().isAuthenticated());
        // The launch loads the languages by itself. Waiting here keeps that load from taking an
        // answer which a test scripts afterwards.
        EXPECT_TRUE(waitUntil([&] { return !model.translation().isTranslationLanguageLoading(); }));
        return model;
    }

    // Each item lasts 1000 ms from its start. The default language makes the source code of the
    // request "ja"; pass another to test the same-language skip.
    TranscriptItem item(const QString &text, qint64 start, RecognitionLanguage language = RecognitionLanguage::japanese)
    {
        TranscriptItem i;
        i.id = QUuid::createUuid();
        i.inputID = QUuid::createUuid();
        i.recordingID = QUuid::createUuid();
        i.recognitionLanguage = language;
        i.label = QStringLiteral("マイク");
        i.recognitionStartedAt = m_clock.now();
        i.startMilliseconds = start;
        i.endMilliseconds = start + 1000;
        i.text = text;
        i.createdAt = m_clock.now();
        return i;
    }

    // The session belongs to the signed-in account. The target goes in exactly as given, so a test
    // can store codes such as "EN" or "en_us" without any tidying.
    VoxlaneSession liveSession(const QString &target, bool enabled = true)
    {
        VoxlaneSession session = makeStoredSession(QStringLiteral("ライブ"), account);
        session.realtimeTranslationConfiguration = RealtimeTranslationConfiguration{enabled, true, target, QStringLiteral("英語")};
        return session;
    }

    // The session running live: stored, and held by a live recognition context.
    LiveRecognitionContext &running(MainViewModel &model, VoxlaneSession &session, const QList<TranscriptItem> &items)
    {
        // The parameter is a reference, so the caller's session gets the items too. They have to
        // be set before the save and the copy into the context, or the stored session and the run
        // would lack them.
        session.transcripts = items;
        EXPECT_TRUE(openStore(account)->save(session).ok());
        LiveRecognitionContext context;
        context.sessionID = session.id;
        context.runID = QUuid::createUuid();
        context.session = session;
        // Results arrive in the returned context's session. The caller's own session is a separate
        // copy and stays without translations.
        return placeLiveRun(model, context);
    }

    // The backend logs each body as text, so it is parsed again here. The list follows the order
    // of the log.
    QList<QJsonObject> realtimeBodies()
    {
        QList<QJsonObject> bodies;
        for (const QJsonObject &entry : backend().requests(QStringLiteral("/translation/realtime")))
            bodies.append(QJsonDocument::fromJson(entry[QStringLiteral("body")].toString().toUtf8()).object());
        return bodies;
    }

    // The request key recomputed from its pieces, independently of the client.
    static QString expectedKey(const QStringList &pieces)
    {
        QByteArray material;
        for (const QString &piece : pieces) {
            const QByteArray utf8 = piece.toUtf8();
            // Each piece is preceded by its length in UTF-8 bytes, which keeps the borders between
            // pieces: "a","bc" becomes "1:a2:bc", while "ab","c" becomes "2:ab1:c". Plain joining
            // would give "abc" for both. The byte count differs from the character count for
            // Japanese text.
            material += QByteArray::number(utf8.size()) + ':' + utf8;
        }
        // SHA-256 gives 32 bytes and a UUID holds 16, so only the first half is used.
        QByteArray digest = QCryptographicHash::hash(material, QCryptographicHash::Sha256).left(16);
        // Sets the UUID version to 5 in the high half of byte 6 and the variant in the top two
        // bits of byte 8. For example, 0xC7 in byte 6 becomes 0x57, and 0xFF in byte 8 becomes
        // 0xBF.
        digest[6] = char((quint8(digest[6]) & 0x0F) | 0x50);
        digest[8] = char((quint8(digest[8]) & 0x3F) | 0x80);
        // The key is sent in upper case, while the ids that go into its material are in lower
        // case; mixing these up changes the result.
        return QUuid::fromRfc4122(digest).toString(QUuid::WithoutBraces).toUpper();
    }

    // The text is brought to Unicode form C first, so "が" as one character and as "か" plus a
    // voicing mark give the same fingerprint. Blanks at the ends are kept and do count.
    static QString expectedFingerprint(const QString &text)
    {
        return QStringLiteral("sha256-nfc-v1:")
               + QString::fromLatin1(
                   QCryptographicHash::hash(text.normalized(QString::NormalizationForm_C).toUtf8(), QCryptographicHash::Sha256)
                       .toHex());
    }

    // Call it right before scheduling the request it is meant for. The answer object is sent as it
    // is, so an error answer needs both its own body and a status.
    void scriptRealtimeAnswer(const QJsonObject &answer, int status = 200)
    {
        backend().script({{"method", "POST"}, {"path", "/translation/realtime"}, {"status", status}, {"json", answer}});
    }
};

TEST_F(TranslationFlowsTest, LanguageListAsksInJapaneseAndAnEmptyAnswerGivesTheFallbackWithoutCaching)
{
    // Set before the launch, because the launch itself asks for the list. No account is stored
    // here: the languages are loaded without signing in.
    backend().mergeState({{QStringLiteral("translationLanguages"), QJsonArray()}});
    MainViewModel &model = launch();
    ASSERT_TRUE(waitUntil([&] { return !model.translation().isTranslationLanguageLoading(); }));
    const auto requests = backend().requests(QStringLiteral("/translation/languages"));
    // Exactly one request: the empty answer must not lead to a second try.
    ASSERT_EQ(requests.size(), 1);
    // The query value is an array, since a query may repeat a name; the comparison therefore also
    // rules out a second display language.
    EXPECT_EQ(requests[0][QStringLiteral("query")][QStringLiteral("displayLanguage")],
              QJsonValue(QJsonArray{QStringLiteral("ja")}));
    EXPECT_EQ(model.translation().translationLanguages(), Translation::fallbackTranslationLanguages());
    EXPECT_FALSE(QFile::exists(cachePath()));
}

TEST_F(TranslationFlowsTest, AnEmptyListReplacesAGoodOneButAFailureKeepsIt)
{
    MainViewModel &model = signedIn();
    // A copy, taken before any further load, to compare with after the failure.
    const QList<TranslationLanguage> good = model.translation().translationLanguages();
    ASSERT_EQ(good.size(), 6); // the stand-in's list, cached
    ASSERT_TRUE(QFile::exists(cachePath()));

    // Without a cache the list is asked for again. A failure: the list stays, nothing is shown.
    ASSERT_TRUE(QFile::remove(cachePath()));
    // This answer serves a single request. The next load below gets the list from the backend's
    // state again.
    backend().script({{"method", "GET"}, {"path", "/translation/languages"}, {"status", 500}, {"text", "down"}});
    model.translation().restoreCachedTranslationLanguages();
    // This wait means something only because the loading flag is already up when the restore call
    // returns; otherwise it would end at once and the old list would pass unchecked.
    ASSERT_TRUE(waitUntil([&] { return !model.translation().isTranslationLanguageLoading(); }));
    EXPECT_EQ(model.translation().translationLanguages(), good);
    EXPECT_FALSE(model.currentSessionBanner().has_value());

    // An empty answer: the four built-in languages, and no cache file.
    backend().mergeState({{QStringLiteral("translationLanguages"), QJsonArray()}});
    // The cache file is not removed a second time: the failed load wrote none, so this call asks
    // the backend again.
    model.translation().restoreCachedTranslationLanguages();
    ASSERT_TRUE(waitUntil([&] { return !model.translation().isTranslationLanguageLoading(); }));
    EXPECT_EQ(model.translation().translationLanguages(), Translation::fallbackTranslationLanguages());
    EXPECT_FALSE(QFile::exists(cachePath()));
}

TEST_F(TranslationFlowsTest, OnlyTheNewestLanguageLoadEndsTheLoading)
{
    MainViewModel &model = signedIn();
    ASSERT_TRUE(QFile::remove(cachePath()));
    // Two answers with one language each, so the list itself tells which load was taken.
    const QJsonObject older{{"languages", QJsonArray{QJsonObject{{"code", "fr"}, {"name", "フランス語"}}}}};
    const QJsonObject newer{{"languages", QJsonArray{QJsonObject{{"code", "ko"}, {"name", "韓国語"}}}}};
    // Each answer goes out when the test lets it: the older one while the newer load runs.
    backend().script({{"method", "GET"}, {"path", "/translation/languages"}, {"hold", "older"}, {"json", older}});
    backend().script({{"method", "GET"}, {"path", "/translation/languages"}, {"hold", "newer"}, {"json", newer}});
    const auto loads = [&] { return backend().requests(QStringLiteral("/translation/languages")); };
    // The launch has already made requests, so this count marks the start: the older load is the
    // entry at this index and the newer one comes right after it.
    const qsizetype before = loads().size();
    model.translation().restoreCachedTranslationLanguages();
    // The older request has to reach the backend before the second load starts. Otherwise the two
    // could arrive the other way round and take each other's answer.
    ASSERT_TRUE(waitUntil([&] { return loads().size() == before + 1; }));
    model.translation().restoreCachedTranslationLanguages();
    ASSERT_TRUE(waitUntil([&] { return loads().size() == before + 2; }));
    backend().release(QStringLiteral("older"));
    // Finished on the backend's side only says that the answer has gone out, which is why the
    // events run a little longer before the checks.
    ASSERT_TRUE(waitUntil([&] { return loads()[before][QStringLiteral("finished")].toBool(); }));
    runEventsFor(std::chrono::milliseconds(200)); // for the older answer to reach the view model
    // The older answer must neither end the loading nor replace the list, as the newer load still
    // runs. Ending it here would show the user a finished list that then changes.
    EXPECT_TRUE(model.translation().isTranslationLanguageLoading());
    EXPECT_NE(model.translation().translationLanguages().first().code, QStringLiteral("fr"));
    backend().release(QStringLiteral("newer"));
    ASSERT_TRUE(waitUntil([&] { return !model.translation().isTranslationLanguageLoading(); }));
    EXPECT_EQ(model.translation().translationLanguages(), (QList<TranslationLanguage>{{QStringLiteral("ko"), QStringLiteral("韓国語")}}));
}

TEST_F(TranslationFlowsTest, ThreeFinalItemsGiveThreeRequestsWithRecomputableBodiesAndKeys)
{
    MainViewModel &model = signedIn();
    VoxlaneSession session = liveSession(QStringLiteral("en"));
    // The middle text has blanks at both ends, to show that they are sent and take part in the
    // fingerprint.
    const QList<TranscriptItem> items{item(QStringLiteral("おはよう"), 0), item(QStringLiteral(" こんにちは "), 1000),
                                      item(QStringLiteral("こんばんは"), 2000)};
    LiveRecognitionContext &context = running(model, session, items);

    model.translation().scheduleRealtimeTranslation(items, session.id);
    model.translation().scheduleRealtimeTranslation(items, session.id); // the same items again start nothing more
    // Read before the event loop runs again, so no request can have ended yet. Three keys after
    // two identical calls show that the second call added none.
    const QStringList keys = model.translation().realtimeTranslationTaskKeys();
    ASSERT_EQ(keys.size(), 3);
    for (const TranscriptItem &i : items) {
        // A task key is session id, item id and target joined by "|", with the ids in lower case.
        // The same item for another target would be a different task.
        EXPECT_TRUE(keys.contains(formatStoredUuid(session.id).toLower() + u'|' + formatStoredUuid(i.id).toLower() + QStringLiteral("|en")));
        EXPECT_EQ(model.translation().realtimeTranslationSourceStyleTargets().value(i.id), QStringLiteral("en"));
    }
    // The count is read from the live context, as the result goes there before the saver writes it
    // to disk.
    ASSERT_TRUE(waitUntil([&] { return context.session.realtimeTranslations.size() == 3; }));
    EXPECT_TRUE(model.translation().realtimeTranslationTaskKeys().isEmpty());
    EXPECT_FALSE(model.translation().realtimeTranslationErrorMessage().has_value());

    const QList<QJsonObject> bodies = realtimeBodies();
    ASSERT_EQ(bodies.size(), 3);
    for (const TranscriptItem &i : items) {
        // The three requests may arrive in any order, so each body is found by its item. Comparing
        // as UUIDs makes upper and lower case equal.
        const auto body = std::find_if(bodies.cbegin(), bodies.cend(), [&](const QJsonObject &b) {
            return QUuid::fromString(b[QStringLiteral("sourceTranscriptID")].toString()) == i.id;
        });
        ASSERT_NE(body, bodies.cend());
        const QString fingerprint = expectedFingerprint(i.text);
        EXPECT_EQ((*body)[QStringLiteral("text")].toString(), i.text); // blanks kept
        EXPECT_EQ((*body)[QStringLiteral("sourceLanguageCode")].toString(), QStringLiteral("ja"));
        EXPECT_EQ((*body)[QStringLiteral("targetLanguageCode")].toString(), QStringLiteral("en"));
        EXPECT_EQ((*body)[QStringLiteral("sourceTextFingerprint")].toString(), fingerprint);
        // The key depends on the item, both languages and the text, and on no time or attempt.
        // Sending the same item again gives the same key, while a changed text or target gives a
        // new one.
        EXPECT_EQ((*body)[QStringLiteral("idempotencyKey")].toString(),
                  expectedKey({QStringLiteral("voxlane-realtime-translation-v1"), formatStoredUuid(i.id).toLower(),
                               QStringLiteral("ja"), QStringLiteral("en"), fingerprint}));
    }
    const RealtimeTranscriptTranslation &stored = context.session.realtimeTranslations.first();
    // Only the beginning is compared, since whichever answer came first is stored first. The
    // target in brackets shows that the backend was given "en".
    EXPECT_TRUE(stored.text.startsWith(QStringLiteral("[en] ")));
    EXPECT_EQ(stored.provider, QStringLiteral("standin"));
    // The running session's saver writes them.
    ASSERT_TRUE(waitUntilAdvancing([&] {
        // The session is loaded from disk on each try. The context checked above would pass even
        // if nothing had been saved.
        auto file = openStore(account)->loadSession(session.id);
        return file.ok() && file.value().realtimeTranslations.size() == 3;
    }));
}

TEST_F(TranslationFlowsTest, SameLanguageItemsAndBlankItemsAreSkipped)
{
    MainViewModel &model = signedIn();
    struct Case {
        QString target;
        bool translatesEnglish;
    };
    // For an English item, "EN" counts as the same language despite its case and nothing is sent,
    // while "en_us" counts as another one and gives one request. The blank item is skipped in both
    // rounds, so the whole test ends with a single request.
    for (const Case &c : {Case{QStringLiteral("EN"), false}, Case{QStringLiteral("en_us"), true}}) {
        VoxlaneSession session = liveSession(c.target);
        const QList<TranscriptItem> items{item(QStringLiteral("hello"), 0, RecognitionLanguage::english),
                                          item(QStringLiteral(" \n "), 1000)};
        running(model, session, items);
        model.translation().scheduleRealtimeTranslation(items, session.id);
        EXPECT_EQ(model.translation().realtimeTranslationTaskKeys().size(), c.translatesEnglish ? 1 : 0) << c.target.toStdString();
        // Lets the round's request end before the next round starts, so that the count after the
        // loop is complete.
        ASSERT_TRUE(waitUntil([&] { return model.translation().realtimeTranslationTaskKeys().isEmpty(); }));
    }
    const QList<QJsonObject> bodies = realtimeBodies();
    ASSERT_EQ(bodies.size(), 1);
    // The code is normalised for the comparison of languages only; the request carries it as the
    // session stores it.
    EXPECT_EQ(bodies[0][QStringLiteral("targetLanguageCode")].toString(), QStringLiteral("en_us")); // as stored
}

TEST_F(TranslationFlowsTest, PassThroughIsNotStoredAndABlankAnswerIsAnError)
{
    MainViewModel &model = signedIn();
    VoxlaneSession session = liveSession(QStringLiteral("en"));
    const QList<TranscriptItem> items{item(QStringLiteral("おはよう"), 0), item(QStringLiteral("はい"), 1000)};
    LiveRecognitionContext &context = running(model, session, items);

    // A blank text that is not marked as pass-through counts as a failure: an error message
    // appears and nothing is stored.
    scriptRealtimeAnswer({{"translatedText", "  \n"}, {"provider", "p"}, {"isPassThrough", false}});
    model.translation().scheduleRealtimeTranslation({items[0]}, session.id);
    ASSERT_TRUE(waitUntil([&] { return model.translation().realtimeTranslationTaskKeys().isEmpty(); }));
    EXPECT_EQ(model.translation().realtimeTranslationErrorMessage(), QStringLiteral("翻訳結果が空でした。"));
    EXPECT_TRUE(context.session.realtimeTranslations.isEmpty());

    // Pass-through says that the text needs no translation. It counts as a success, which clears
    // the earlier error, but adds no translation to the session.
    scriptRealtimeAnswer({{"translatedText", "はい"}, {"provider", "p"}, {"isPassThrough", true}});
    model.translation().scheduleRealtimeTranslation({items[1]}, session.id);
    ASSERT_TRUE(waitUntil([&] { return model.translation().realtimeTranslationTaskKeys().isEmpty(); }));
    EXPECT_FALSE(model.translation().realtimeTranslationErrorMessage().has_value()); // cleared by the answer
    EXPECT_TRUE(context.session.realtimeTranslations.isEmpty());
    // The item stays listed with its target even though no translation will come for it.
    EXPECT_EQ(model.translation().realtimeTranslationSourceStyleTargets().value(items[1].id), QStringLiteral("en"));

    // An error answer shows the backend's own text; the same item sent again carries the same key.
    scriptRealtimeAnswer({{"error", QJsonObject{{"code", "busy"}, {"message", "混雑しています。"}}}}, 429);
    // The blank answer ended the first task and stored nothing, so this item can be scheduled
    // again.
    model.translation().scheduleRealtimeTranslation({items[0]}, session.id);
    ASSERT_TRUE(waitUntil([&] { return model.translation().realtimeTranslationTaskKeys().isEmpty(); }));
    EXPECT_EQ(model.translation().realtimeTranslationErrorMessage(), QStringLiteral("混雑しています。"));
    const QList<QJsonObject> bodies = realtimeBodies();
    ASSERT_EQ(bodies.size(), 3);
    // Each request ended before the next began, so the order is certain: entries 0 and 2 are both
    // for the first item, and entry 1 is for the pass-through one.
    EXPECT_EQ(bodies[0][QStringLiteral("idempotencyKey")], bodies[2][QStringLiteral("idempotencyKey")]);
}

TEST_F(TranslationFlowsTest, AResultForARetargetedSessionIsDropped)
{
    MainViewModel &model = signedIn();
    VoxlaneSession session = liveSession(QStringLiteral("en"));
    const QList<TranscriptItem> items{item(QStringLiteral("おはよう"), 0)};
    LiveRecognitionContext &context = running(model, session, items);
    // The half second leaves time to change the target while the request is still running.
    backend().script({{"method", "POST"}, {"path", "/translation/realtime"}, {"delaySeconds", 0.5},
                      {"json", QJsonObject{{"translatedText", "Good morning"}, {"provider", "p"}, {"isPassThrough", false}}}});
    model.translation().scheduleRealtimeTranslation(items, session.id);
    // The target changes while the request runs (the toolbar would also cancel it; this one is not).
    context.session.realtimeTranslationConfiguration->targetLanguageCode = QStringLiteral("ko");
    ASSERT_TRUE(waitUntil([&] { return model.translation().realtimeTranslationTaskKeys().isEmpty(); }));
    // The answer was made for "en" while the session now asks for "ko", so it is dropped when it
    // arrives. The task still ends normally.
    EXPECT_TRUE(context.session.realtimeTranslations.isEmpty());

    // Cancelling a session's requests leaves another session's running.
    VoxlaneSession other = liveSession(QStringLiteral("en"));
    const QList<TranscriptItem> otherItems{item(QStringLiteral("はい"), 0)};
    running(model, other, otherItems);
    // Back to the first target, so that the request below is stopped by the cancellation and not
    // by a changed target.
    context.session.realtimeTranslationConfiguration->targetLanguageCode = QStringLiteral("en");
    const QList<TranscriptItem> more{item(QStringLiteral("またね"), 3000)};
    // The item is added to the running session before it is scheduled, so that a result would have
    // a place to go if the cancellation failed.
    context.session.transcripts += more;
    model.translation().scheduleRealtimeTranslation(more, session.id);
    model.translation().scheduleRealtimeTranslation(otherItems, other.id);
    // Takes effect at once: the key of the cancelled request is gone before the event loop runs,
    // and only the other session's key is left.
    model.translation().cancelRealtimeTranslationTasks(session.id);
    const QStringList keys = model.translation().realtimeTranslationTaskKeys();
    ASSERT_EQ(keys.size(), 1);
    EXPECT_TRUE(keys[0].startsWith(formatStoredUuid(other.id).toLower()));
    ASSERT_TRUE(waitUntil([&] { return model.translation().realtimeTranslationTaskKeys().isEmpty(); }));
    runEventsFor(std::chrono::milliseconds(100)); // for a result of the cancelled requests
    // Still empty after the other session's request has ended, so the cancelled one left nothing
    // behind.
    EXPECT_TRUE(context.session.realtimeTranslations.isEmpty());
}

TEST_F(TranslationFlowsTest, AResultForTheShownSessionKeepsItsUnsavedEdit)
{
    MainViewModel &model = signedIn();
    VoxlaneSession session = liveSession(QStringLiteral("en"));
    session.transcripts = {item(QStringLiteral("おはよう"), 0), item(QStringLiteral("こんにちは"), 1000)};
    // No live run holds this session. It is stored and then shown, so the result has to go to the
    // shown session and through its writer.
    ASSERT_TRUE(openStore(account)->save(session).ok());
    selectSessionAndWait(model, session.id);
    ASSERT_TRUE(model.activeSession() && model.activeSession()->id == session.id);

    // An edit waits in the edit writer; the translation of the other item arrives meanwhile.
    model.editTranscriptText({{session.transcripts[0].id, QStringLiteral("おはようございます")}});
    model.translation().scheduleRealtimeTranslation({session.transcripts[1]}, session.id);
    // Shows only that the result is in memory; what is on disk is read once the writer is idle.
    ASSERT_TRUE(waitUntil([&] { return model.activeSession()->realtimeTranslations.size() == 1; }));
    bool idle = false;
    // Reading the file before the queued writes are done could miss the edit or the translation.
    model.transcriptPersistenceWriter().whenIdle([&] { idle = true; });
    ASSERT_TRUE(waitUntil([&] { return idle; }));

    const auto stored = openStore(account)->loadSession(session.id);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value().realtimeTranslations.size(), 1);
    // Found by id, so the check does not depend on the order in which the items are stored.
    const auto edited = std::find_if(stored.value().transcripts.cbegin(), stored.value().transcripts.cend(),
                                     [&](const TranscriptItem &i) { return i.id == session.transcripts[0].id; });
    ASSERT_NE(edited, stored.value().transcripts.cend());
    EXPECT_EQ(edited->displayText(), QStringLiteral("おはようございます"));
    EXPECT_EQ(model.activeSession()->transcripts.size(), 2);
}

TEST_F(TranslationFlowsTest, RealtimeSettingAndSourceStyleSet)
{
    MainViewModel &model = signedIn();
    VoxlaneSession bare = makeStoredSession(QStringLiteral("無設定"), account);
    // Listed fr, then EN_us, then EN: the first entry whose code normalises to "en" wins, as listed.
    struct Case {
        QJsonArray list;
        TranslationLanguage expected;
    };
    // In the first list neither "fr" nor "EN_us" normalises to "en", so the first entry, fr, is
    // taken. In the second list "EN" does, so it wins from second place and keeps its capitals.
    const Case cases[] = {
        {QJsonArray{QJsonObject{{"code", "fr"}, {"name", "フランス語"}}, QJsonObject{{"code", "EN_us"}, {"name", "米"}}},
         {QStringLiteral("fr"), QStringLiteral("フランス語")}},
        {QJsonArray{QJsonObject{{"code", "fr"}, {"name", "フランス語"}}, QJsonObject{{"code", "EN"}, {"name", "英"}}},
         {QStringLiteral("EN"), QStringLiteral("英")}},
    };
    for (const Case &c : cases) {
        // The previous round has cached its list, and a restore would use that instead of asking.
        // The result is ignored because there may be no file.
        QFile::remove(cachePath());
        backend().mergeState({{QStringLiteral("translationLanguages"), c.list}});
        model.translation().restoreCachedTranslationLanguages();
        ASSERT_TRUE(waitUntil([&] { return !model.translation().isTranslationLanguageLoading(); }));
        EXPECT_EQ(model.translation().realtimeTranslationSetting(bare), c.expected);
    }

    // A disabled configuration still names its target, and no item shows as waiting for it.
    VoxlaneSession session = liveSession(QStringLiteral("ko"), false);
    session.transcripts = {item(QStringLiteral("はい"), 0)};
    ASSERT_TRUE(openStore(account)->save(session).ok());
    selectSessionAndWait(model, session.id);
    // The session's own configuration goes before the language list: "ko" is in neither of the
    // lists above.
    EXPECT_EQ(model.translation().realtimeTranslationSetting(*model.activeSession()).code, QStringLiteral("ko"));
    EXPECT_TRUE(model.translation().canUseRealtimeTranslation());
    EXPECT_TRUE(model.translation().sourceStyleTranscriptIDs().isEmpty());

    // Switching it on saves the session; an item then scheduled shows in the source-style set.
    VoxlaneSession changed = *model.activeSession();
    changed.realtimeTranslationConfiguration->isEnabled = true;
    model.translation().setRealtimeTranslationTargets(changed);
    EXPECT_TRUE(model.activeSession()->realtimeTranslationConfiguration->isEnabled);
    // The setting is already visible in memory; the file may be read only after the writer has
    // finished.
    ASSERT_TRUE(waitUntil([&] { return model.transcriptPersistenceWriter().isIdle(); }));
    ASSERT_TRUE(openStore(account)->loadSession(session.id).value().realtimeTranslationConfiguration->isEnabled);
    // Only the items come from the local session, which still has translation switched off. That a
    // request starts shows that the model goes by its own, changed session.
    model.translation().scheduleRealtimeTranslation(session.transcripts, session.id);
    // Checked right after scheduling, while the request still runs and the item has no translation
    // yet.
    EXPECT_EQ(model.translation().sourceStyleTranscriptIDs(), QSet<QUuid>{session.transcripts[0].id});
    ASSERT_TRUE(waitUntil([&] { return model.activeSession()->realtimeTranslations.size() == 1; }));
}

} // namespace
} // namespace voxlane::test
