// Formal translation against the backend stand-in: the estimate and its refusals, the wizard's
// steps (estimate, balance, confirmation, the final button), the job answered at once or as a
// polled 202 job, what is stored in the translated version's "session.json", updates that keep
// the identity and edits of unchanged blocks, and the failures that mark the version failed.

#include "ViewModelTestSupport.h"

#include "backend/FormalTranslationPlanning.h"
#include "model/ChildSessionMetadata.h"
#include "model/StoredJson.h"
#include "viewmodel/FormalTranslationWizardModel.h"
#include "viewmodel/TranslationLanguageMenuModel.h"

#include <QJsonArray>

#include <atomic>
#include <future>

namespace voxlane::test {
namespace {

class FormalTranslationTest : public ViewModelTest
{
protected:
    const QString account = QStringLiteral("user-demo");

    TranscriptItem item(const QString &text, qint64 start, RecognitionLanguage language = RecognitionLanguage::japanese)
    {
        TranscriptItem i;
        i.id = QUuid::createUuid();
        i.inputID = inputID;
        i.recordingID = recordingID;
        i.recognitionLanguage = language;
        i.label = QStringLiteral("マイク");
        i.colorHex = QStringLiteral("#3366CC");
        i.recognitionStartedAt = m_clock.now();
        i.startMilliseconds = start;
        i.endMilliseconds = start + 2000;
        i.text = text;
        i.createdAt = m_clock.now();
        return i;
    }

    // Signed in, with a stored source session of three utterances (not opened).
    MainViewModel &prepare()
    {
        storeSignedInAccount(account);
        source = makeStoredSession(QStringLiteral("会議"), account);
        source.state = VoxlaneSessionState::completed;
        source.durationMilliseconds = 10000;
        source.transcripts = {item(QStringLiteral("おはようございます"), 0), item(QStringLiteral("始めましょう"), 3000),
                              item(QStringLiteral("以上です"), 6000)};
        EXPECT_TRUE(openStore(account)->save(source).ok());
        MainViewModel &model = launchAndRestore();
        EXPECT_TRUE(model.account().isAuthenticated());
        EXPECT_TRUE(waitUntilAdvancing([&] { return !model.translation().isTranslationLanguageLoading(); }));
        return model;
    }

    SessionSummary summaryOf(MainViewModel &model, const QUuid &id)
    {
        for (const SessionSummary &summary : model.sessionSummaries()) {
            if (summary.id == id)
                return summary;
        }
        ADD_FAILURE() << "no summary";
        return {};
    }

    VoxlaneSession stored(const QUuid &id)
    {
        auto loaded = openStore(account)->loadSession(id);
        EXPECT_TRUE(loaded.ok());
        return loaded.ok() ? loaded.value() : VoxlaneSession();
    }

    std::optional<VoxlaneSession> version(const QString &code = QStringLiteral("en"))
    {
        return openStore(account)->translationSession(source.id, code);
    }

    // Starts the translation into English and waits for its job to end and for what it wrote
    // (a failed one's mark comes after its end).
    void translate(MainViewModel &model, bool confirms = false)
    {
        // The sessions are read on the store's owner first: the job counts as running from the
        // answer on, until its end.
        bool started = false;
        QObject watch;
        QObject::connect(&model.translation(), &Translation::translationStateChanged, &watch, [&] {
            started = started || !model.translation().formalTranslationTaskKeys().isEmpty();
        });
        model.translation().createOrUpdateFormalTranslation(source.id, QStringLiteral("en"), QStringLiteral("英語"), confirms);
        ASSERT_TRUE(waitUntilAdvancing([&] { return started && model.translation().formalTranslationTaskKeys().isEmpty(); }));
        ASSERT_TRUE(model.translation().translatingSessionIDs().isEmpty());
        settle(model);
    }

    bool replacesEdits(MainViewModel &model, const QString &code = QStringLiteral("en"))
    {
        return awaitResult<bool>(
            [&](auto done) { model.translation().askWhetherUpdateReplacesEdits(source.id, code, done); });
    }

    TranslationResult<FormalTranslationEstimate> estimate(MainViewModel &model, const QUuid &id, const QString &code)
    {
        return awaitResult<TranslationResult<FormalTranslationEstimate>>(
            [&](auto done) { model.translation().estimateFormalTranslation(id, {code, QStringLiteral("名前")}, done); });
    }

    // A translation answer with the given blocks, each naming the listed source items.
    QJsonObject answer(const QList<QList<QUuid>> &blocks)
    {
        QJsonArray array;
        for (const QList<QUuid> &ids : blocks) {
            QJsonArray idArray;
            for (const QUuid &id : ids)
                idArray.append(formatStoredUuid(id));
            array.append(QJsonObject{{"sourceTranscriptIDs", idArray}, {"sourceText", "x"},
                                     {"sourceTextFingerprint", "f"}, {"sourceLanguageCode", "ja"},
                                     {"translatedText", "text"}, {"startMilliseconds", 0}, {"endMilliseconds", 1},
                                     {"inputID", formatStoredUuid(inputID)}, {"recordingID", formatStoredUuid(recordingID)},
                                     {"label", "マイク"}, {"colorHex", "#3366CC"}, {"isPassThrough", false},
                                     {"provider", "p"}, {"isReused", false}, {"reuseToken", "t"}});
        }
        return QJsonObject{{"blocks", array}};
    }

    const QUuid inputID = QUuid::createUuid();
    const QUuid recordingID = QUuid::createUuid();
    VoxlaneSession source;
};

TEST_F(FormalTranslationTest, EstimateRefusalsAndTheRequestItSends)
{
    MainViewModel &model = prepare();
    struct Case {
        QString code;
        QString failure; // empty: the estimate proceeds
    };
    const Case cases[] = {
        {QStringLiteral(" JA "), QStringLiteral("すべての発話が翻訳先と同じ言語のため、翻訳対象はありません。")},
        {QStringLiteral("ja-JP"), {}},
        {QStringLiteral("EN_us"), {}},
    };
    for (const Case &c : cases) {
        const auto result = estimate(model, source.id, c.code);
        if (c.failure.isEmpty()) {
            ASSERT_TRUE(result.ok()) << result.errorDescription().toStdString();
            EXPECT_EQ(result.value().targetMilliseconds, 6000);
            EXPECT_EQ(result.value().billableMilliseconds, 6000);
            EXPECT_EQ(result.value().reusedBlockCount, 0);
        } else {
            EXPECT_EQ(result.errorDescription(), c.failure);
        }
    }
    const auto requests = backend().requests(QStringLiteral("/translation/formal/estimate"));
    ASSERT_EQ(requests.size(), 2);
    const QJsonObject body = QJsonDocument::fromJson(requests[1][QStringLiteral("body")].toString().toUtf8()).object();
    EXPECT_EQ(body[QStringLiteral("targetLanguageCode")].toString(), QStringLiteral("EN_us")); // as chosen
    EXPECT_EQ(body[QStringLiteral("segments")].toArray().size(), 3);
    EXPECT_TRUE(body[QStringLiteral("reusableBlocks")].toArray().isEmpty());

    // No utterance with text; a translated version as the source.
    VoxlaneSession blank = makeStoredSession(QStringLiteral("空"), account);
    blank.transcripts = {item(QStringLiteral(" \n"), 0)};
    ASSERT_TRUE(openStore(account)->save(blank).ok());
    EXPECT_EQ(estimate(model, blank.id, QStringLiteral("en")).errorDescription(), QStringLiteral("翻訳する認識結果がありません。"));
    translate(model);
    EXPECT_EQ(estimate(model, version()->id, QStringLiteral("ko")).errorDescription(),
              QStringLiteral("翻訳版から別の翻訳版は作成できません。"));
}

TEST_F(FormalTranslationTest, WizardEstimatesConfirmsAndAPolledJobIsStored)
{
    MainViewModel &model = prepare();
    backend().mergeState({{QStringLiteral("translationJobPolls"), 2}});
    FormalTranslationWizardModel wizard(model);
    wizard.open(summaryOf(model, source.id));
    EXPECT_EQ(wizard.languageCode(), QStringLiteral("en")); // English is listed
    EXPECT_EQ(wizard.step(), FormalTranslationWizardStep::introduction);
    EXPECT_TRUE(wizard.isNextEnabled());
    EXPECT_EQ(wizard.finalButtonTitle(), QStringLiteral("翻訳版を作成"));

    wizard.calculateEstimate();
    EXPECT_EQ(wizard.step(), FormalTranslationWizardStep::calculating);
    ASSERT_TRUE(waitUntilAdvancing([&] { return wizard.step() == FormalTranslationWizardStep::review; }));
    ASSERT_TRUE(wizard.estimate().has_value());
    ASSERT_TRUE(wizard.creditBalance().has_value());
    EXPECT_FALSE(wizard.isShortOfTime());
    EXPECT_TRUE(wizard.isFinalButtonEnabled());
    EXPECT_TRUE(backend().requests(QStringLiteral("/translation/formal")).isEmpty()); // nothing started yet

    // The job counts as running once the sessions it starts from are read on the store's owner.
    bool started = false;
    QObject watch;
    QObject::connect(&model.translation(), &Translation::translationStateChanged, &watch, [&] {
        started = started || !model.translation().formalTranslationTaskKeys().isEmpty();
    });
    wizard.startFormalTranslation();
    ASSERT_TRUE(waitUntilAdvancing([&] { return !wizard.isPresented(); }));
    ASSERT_TRUE(waitUntilAdvancing([&] { return started && model.translation().formalTranslationTaskKeys().isEmpty() && model.translation().translatingSessionIDs().isEmpty(); }));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("英語の翻訳版を更新しました"));
    qsizetype polls = 0;
    for (const QJsonValue &entry : backend().log())
        polls += entry[QStringLiteral("path")].toString().startsWith(QStringLiteral("/translation/formal/jobs/"));
    EXPECT_EQ(polls, 3); // two answered "processing", the third the result

    const auto translated = version();
    ASSERT_TRUE(translated.has_value());
    EXPECT_EQ(translated->title, QStringLiteral("会議（英語）"));
    EXPECT_EQ(translated->sessionRole, VoxlaneSessionRole::translation);
    ASSERT_TRUE(translated->translationMetadata.has_value());
    const TranslationSessionMetadata &metadata = *translated->translationMetadata;
    EXPECT_EQ(metadata.generationState, TranslationGenerationState::completed);
    EXPECT_EQ(metadata.provider, QStringLiteral("standin"));
    EXPECT_EQ(metadata.blockSegmentationVersion, 3);
    EXPECT_EQ(metadata.sourceRevisionFingerprint, sourceRevisionFingerprint(source.transcripts));
    ASSERT_EQ(translated->transcripts.size(), 3);
    EXPECT_EQ(translated->transcripts[0].text, QStringLiteral("[en] おはようございます"));
    EXPECT_EQ(translated->transcripts[0].translationSource->sourceTranscriptIDs, QList<QUuid>{source.transcripts[0].id});
    EXPECT_TRUE(model.activeSession() && model.activeSession()->id == translated->id);
    EXPECT_TRUE(model.translation().hasTranslationVersion(source.id, QStringLiteral("EN")));

    // Asked again unchanged: up to date, nothing sent.
    const qsizetype posts = backend().requests(QStringLiteral("/translation/formal")).size();
    model.translation().createOrUpdateFormalTranslation(source.id, QStringLiteral("en"), QStringLiteral("英語"), false);
    ASSERT_TRUE(waitUntil([&] { return model.statusLine().text() == QStringLiteral("英語の翻訳版は最新です"); }));
    EXPECT_TRUE(model.translation().formalTranslationTaskKeys().isEmpty());
    EXPECT_EQ(backend().requests(QStringLiteral("/translation/formal")).size(), posts);
}

TEST_F(FormalTranslationTest, UpdateKeepsTheIdentityAndEditsOfUnchangedBlocks)
{
    MainViewModel &model = prepare();
    translate(model);
    // The version's own save is written before the edits below go to the store beside it.
    settle(model);
    VoxlaneSession first = *version();
    ASSERT_EQ(first.transcripts.size(), 3);
    // The user edits two translations, then the source's middle utterance changes.
    for (int index : {0, 1}) {
        TranscriptEdit edit;
        edit.text = QStringLiteral("edited %1").arg(index);
        edit.sourceEndMilliseconds = 2000;
        // Whole seconds, as the store keeps its dates.
        edit.updatedAt = QDateTime::fromSecsSinceEpoch(m_clock.now().toSecsSinceEpoch(), Qt::UTC);
        first.transcripts[index].edit = edit;
    }
    ASSERT_TRUE(openStore(account)->save(first).ok());
    source.transcripts[1].text = QStringLiteral("では始めましょう");
    ASSERT_TRUE(openStore(account)->save(source).ok());
    selectSessionAndWait(model, source.id);

    EXPECT_TRUE(replacesEdits(model));
    model.translation().createOrUpdateFormalTranslation(source.id, QStringLiteral("en"), QStringLiteral("英語"), false);
    ASSERT_TRUE(waitUntil([&] { return model.currentSessionBanner().has_value(); }));
    EXPECT_EQ(model.currentSessionBanner()->message,
              QStringLiteral("編集済み翻訳を置き換える可能性を確認してから更新してください。"));
    EXPECT_TRUE(model.translation().formalTranslationTaskKeys().isEmpty());

    translate(model, true);
    const VoxlaneSession updated = *version();
    EXPECT_EQ(updated.id, first.id);
    EXPECT_EQ(updated.title, first.title);
    ASSERT_EQ(updated.transcripts.size(), 3);
    EXPECT_EQ(updated.transcripts[0].id, first.transcripts[0].id);
    EXPECT_EQ(updated.transcripts[0].edit, first.transcripts[0].edit);
    EXPECT_NE(updated.transcripts[1].id, first.transcripts[1].id); // its source changed
    EXPECT_FALSE(updated.transcripts[1].edit.has_value());
    EXPECT_EQ(updated.transcripts[1].text, QStringLiteral("[en] では始めましょう"));
    EXPECT_EQ(updated.transcripts[2].id, first.transcripts[2].id);
    // The unchanged blocks were offered for reuse.
    const auto posts = backend().requests(QStringLiteral("/translation/formal"));
    const QJsonObject body = QJsonDocument::fromJson(posts.last()[QStringLiteral("body")].toString().toUtf8()).object();
    EXPECT_EQ(body[QStringLiteral("reusableBlocks")].toArray().size(), 3);
    QSet<QUuid> ids;
    for (const TranscriptItem &i : updated.transcripts)
        ids.insert(i.id);
    EXPECT_EQ(ids.size(), 3);
}

// The user corrects a line of the translated version and opens the wizard for its source while the
// correction still waits to be saved: the wizard warns that updating would replace it (the sessions
// are read on the store's owner, the version as the window holds it), and the final button waits
// for the confirmation.
TEST_F(FormalTranslationTest, TheWizardWarnsOfAnEditOfTheVersionThatIsNotSavedYet)
{
    MainViewModel &model = prepare();
    translate(model);
    settle(model);
    const VoxlaneSession first = *version();
    source.transcripts[1].text = QStringLiteral("では始めましょう");
    ASSERT_TRUE(openStore(account)->save(source).ok());
    selectSessionAndWait(model, first.id);
    model.editTranscriptText({{first.transcripts[0].id, QStringLiteral("手で直した訳")}});
    ASSERT_TRUE(model.transcriptPersistenceWriter().waitingDocument(first.id).has_value());

    FormalTranslationWizardModel wizard(model);
    wizard.open(summaryOf(model, source.id));
    EXPECT_TRUE(waitUntil([&] { return wizard.replacesEdits(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(model.transcriptPersistenceWriter().waitingDocument(first.id).has_value()); // not written by the read

    wizard.calculateEstimate();
    ASSERT_TRUE(waitUntilAdvancing([&] { return wizard.step() == FormalTranslationWizardStep::review; }));
    ASSERT_TRUE(waitUntil([&] { return !wizard.isCheckingReplacesEdits(); }));
    EXPECT_TRUE(wizard.replacesEdits());
    EXPECT_FALSE(wizard.isFinalButtonEnabled());
    wizard.setConfirmsEditReplacement(true);
    EXPECT_TRUE(wizard.isFinalButtonEnabled());
}

// A correction of the source whose save still waits in the edit writer when the translated version
// is asked for (the source shown, or left for another session): the version is translated from the
// corrected text, and after a restart the correction is on disk beside the version.
TEST_F(FormalTranslationTest, AWaitingEditOfTheSourceIsTranslatedAndKept)
{
    const QString corrected = QStringLiteral("おはようございます、皆さん");
    for (const bool leavesTheSource : {false, true}) {
        SCOPED_TRACE(leavesTheSource ? "source left for another session" : "source shown");
        MainViewModel &model = prepare();
        selectSessionAndWait(model, source.id);
        model.editTranscriptText({{source.transcripts[0].id, corrected}});
        ASSERT_TRUE(model.transcriptPersistenceWriter().waitingDocument(source.id).has_value());
        if (leavesTheSource) {
            const VoxlaneSession other = makeStoredSession(QStringLiteral("別の会議"), account);
            ASSERT_TRUE(openStore(account)->save(other).ok());
            selectSessionAndWait(model, other.id);
            ASSERT_TRUE(model.transcriptPersistenceWriter().waitingDocument(source.id).has_value());
        }

        translate(model);
        const auto translated = version();
        ASSERT_TRUE(translated.has_value());
        ASSERT_EQ(translated->transcripts.size(), 3);
        EXPECT_EQ(translated->transcripts[0].text, QStringLiteral("[en] ") + corrected);

        launchAndRestore();
        const VoxlaneSession storedSource = stored(source.id);
        ASSERT_EQ(storedSource.transcripts.size(), 3);
        EXPECT_EQ(storedSource.transcripts[0].displayText(), corrected);
        EXPECT_TRUE(version().has_value());
    }
}

// The version shown is renamed and prepared again at once, while the store's owner has not written
// the rename yet: the update keeps the new name. Until its job has ended the version cannot be
// edited (the job's items are built on the items as they were).
TEST_F(FormalTranslationTest, PreparingAVersionAgainKeepsARenameAndRefusesEditsUntilItsJobEnds)
{
    MainViewModel &model = prepare();
    translate(model);
    settle(model);
    const VoxlaneSession first = *version();
    source.transcripts[1].text = QStringLiteral("では始めましょう");
    ASSERT_TRUE(openStore(account)->save(source).ok());
    selectSessionAndWait(model, first.id);
    const QString renamed = QStringLiteral("英語版（確定）");

    // The owner is held by a job of the test's own until both requests were made.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> busy{false};
    model.transcriptPersistenceWriter().saveLater(
        QUuid::createUuid(),
        [&busy, released](const std::optional<VoxlaneSession> &) {
            busy = true;
            released.wait();
            return storeSuccess();
        },
        {});
    ASSERT_TRUE(waitUntil([&] { return busy.load(); }));
    model.renameSession(first.id, renamed);
    model.translation().createOrUpdateFormalTranslation(source.id, QStringLiteral("en"), QStringLiteral("英語"), true);
    release.set_value();
    // The version counts as being translated once the sessions were read on the owner.
    ASSERT_TRUE(waitUntil([&] { return model.translation().translatingSessionIDs().contains(first.id); }));
    model.editTranscriptText({{first.transcripts[0].id, QStringLiteral("手で直した訳")}});
    EXPECT_FALSE(model.transcriptPersistenceWriter().waitingDocument(first.id).has_value());
    ASSERT_TRUE(model.activeSession().has_value());
    EXPECT_EQ(model.activeSession()->transcripts.at(0).displayText(), first.transcripts[0].displayText());

    ASSERT_TRUE(waitUntilAdvancing([&] { return model.translation().formalTranslationTaskKeys().isEmpty(); }));
    settle(model);
    const VoxlaneSession updated = *version();
    EXPECT_EQ(updated.id, first.id);
    EXPECT_EQ(updated.title, renamed);
    ASSERT_EQ(updated.transcripts.size(), 3);
    EXPECT_EQ(updated.transcripts[0].displayText(), first.transcripts[0].displayText());
    EXPECT_EQ(updated.transcripts[1].text, QStringLiteral("[en] では始めましょう"));
    ASSERT_TRUE(updated.translationMetadata.has_value());
    EXPECT_EQ(updated.translationMetadata->generationState, TranslationGenerationState::completed);
    EXPECT_EQ(updated.translationMetadata->sourceRevisionFingerprint, sourceRevisionFingerprint(source.transcripts));
}

TEST_F(FormalTranslationTest, BadAnswersFailTheJobWithTheirTexts)
{
    MainViewModel &model = prepare();
    const QUuid a = source.transcripts[0].id, b = source.transcripts[1].id, c = source.transcripts[2].id;
    const QString invalid = QStringLiteral("正式翻訳に失敗しました: 翻訳サーバーから不正な応答を受信しました。");
    struct Case {
        const char *name;
        QJsonObject script;
        QString banner;
    };
    const Case cases[] = {
        {"skips a segment", {{"status", 200}, {"json", answer({{a}, {c}})}}, invalid},
        {"repeats a segment", {{"status", 200}, {"json", answer({{a, b}, {b, c}})}}, invalid},
        {"goes back", {{"status", 200}, {"json", answer({{b}, {a}, {c}})}}, invalid},
        {"blank text",
         {{"status", 200},
          {"json", [&] {
               QJsonObject o = answer({{a}, {b}, {c}});
               QJsonArray blocks = o[QStringLiteral("blocks")].toArray();
               QJsonObject block = blocks[1].toObject();
               block[QStringLiteral("translatedText")] = QStringLiteral(" \n");
               blocks[1] = block;
               o[QStringLiteral("blocks")] = blocks;
               return o;
           }()}},
         QStringLiteral("正式翻訳に失敗しました: 翻訳結果が空でした。")},
        {"503 without envelope",
         {{"status", 503}, {"text", "Service Unavailable"}},
         QStringLiteral("正式翻訳に失敗しました: 翻訳サーバーが一時的に応答できませんでした。しばらく待ってから再試行してください。")},
    };
    for (const Case &testCase : cases) {
        QJsonObject script = testCase.script;
        script[QStringLiteral("method")] = QStringLiteral("POST");
        script[QStringLiteral("path")] = QStringLiteral("/translation/formal");
        backend().script(script);
        translate(model);
        ASSERT_TRUE(model.currentSessionBanner().has_value()) << testCase.name;
        EXPECT_EQ(model.currentSessionBanner()->message, testCase.banner) << testCase.name;
        const auto failed = version();
        ASSERT_TRUE(failed.has_value()) << testCase.name;
        EXPECT_EQ(failed->translationMetadata->generationState, TranslationGenerationState::failed) << testCase.name;
        EXPECT_TRUE(failed->transcripts.isEmpty()) << testCase.name;
    }
    // A failed version is prepared again as an update, and this time completes.
    translate(model);
    EXPECT_EQ(version()->translationMetadata->generationState, TranslationGenerationState::completed);
    EXPECT_EQ(version()->transcripts.size(), 3);
}

TEST_F(FormalTranslationTest, OneJobPerSourceAndLanguage)
{
    MainViewModel &model = prepare();
    backend().mergeState({{QStringLiteral("translationJobPolls"), 3}});
    model.translation().createOrUpdateFormalTranslation(source.id, QStringLiteral("zh-TW"), QStringLiteral("中国語（繁体字）"), false);
    model.translation().createOrUpdateFormalTranslation(source.id, QStringLiteral("zh-hant"), QStringLiteral("中国語（繁体字）"), false);
    model.translation().createOrUpdateFormalTranslation(source.id, QStringLiteral("ko"), QStringLiteral("韓国語"), false);
    // Each starts once the sessions were read on the store's owner; the second of one language then
    // finds the first running.
    ASSERT_TRUE(waitUntil([&] { return model.translation().translatingSessionIDs().size() == 2; }));
    const QStringList keys = model.translation().formalTranslationTaskKeys();
    EXPECT_EQ(QSet<QString>(keys.cbegin(), keys.cend()),
              (QSet<QString>{formatStoredUuid(source.id) + QStringLiteral(":zh-hant"),
                             formatStoredUuid(source.id) + QStringLiteral(":ko")}));
    EXPECT_EQ(model.translation().translatingSessionIDs().size(), 2);
    // The versions go to disk on the edit writer's thread.
    ASSERT_TRUE(waitUntil([&] { return version(QStringLiteral("ko")).has_value(); }));
    const auto preparing = version(QStringLiteral("zh_TW"));
    ASSERT_TRUE(preparing.has_value());
    EXPECT_EQ(preparing->translationMetadata->generationState, TranslationGenerationState::generating);
    EXPECT_EQ(preparing->translationMetadata->provider, QStringLiteral("pending"));
    EXPECT_EQ(preparing->state, VoxlaneSessionState::completed);
    EXPECT_TRUE(preparing->transcripts.isEmpty());
    ASSERT_TRUE(waitUntilAdvancing([&] { return model.translation().formalTranslationTaskKeys().isEmpty(); }));
    EXPECT_EQ(backend().requests(QStringLiteral("/translation/formal")).size(), 2);
    EXPECT_EQ(openStore(account)->translationChildren(source.id).size(), 2);
}

TEST_F(FormalTranslationTest, WizardReviewGuardsTheFinalButton)
{
    MainViewModel &model = prepare();
    FormalTranslationWizardModel wizard(model);
    wizard.open(summaryOf(model, source.id));

    // Short of time: a corporate balance still shows the shortfall.
    backend().mergeState({{QStringLiteral("balances"),
                           QJsonObject{{account, QJsonObject{{"availableMilliseconds", 1000}, {"expiringMilliseconds", 0},
                                                             {"purchasedMilliseconds", 0}, {"grants", QJsonArray()},
                                                             {"isCorporate", true}}}}}});
    wizard.calculateEstimate();
    ASSERT_TRUE(waitUntilAdvancing([&] { return wizard.step() == FormalTranslationWizardStep::review; }));
    EXPECT_TRUE(wizard.isShortOfTime());
    EXPECT_EQ(wizard.shortfallMilliseconds(), 5000);
    EXPECT_FALSE(wizard.isFinalButtonEnabled());

    // A language change clears the figures and keeps the step; "戻る" goes back.
    wizard.selectLanguage(QStringLiteral("ko"));
    EXPECT_FALSE(wizard.estimate().has_value());
    wizard.returnToIntroduction();
    EXPECT_EQ(wizard.step(), FormalTranslationWizardStep::introduction);

    // A failed estimate shows its text on the review step.
    backend().script({{"method", "POST"}, {"path", "/translation/formal/estimate"}, {"status", 500}, {"text", "x"}});
    wizard.calculateEstimate();
    ASSERT_TRUE(waitUntilAdvancing([&] { return wizard.step() == FormalTranslationWizardStep::review; }));
    EXPECT_EQ(wizard.estimateError(), QStringLiteral("翻訳サーバーとの通信に失敗しました（HTTP 500）。"));

    // Cancelled during the calculation: the late outcome changes nothing; reopening starts afresh.
    wizard.calculateEstimate();
    wizard.dismiss();
    runEventsFor(std::chrono::milliseconds(200)); // for the dismissed estimate's answer to reopen the wizard
    EXPECT_FALSE(wizard.isPresented());
    EXPECT_EQ(wizard.step(), FormalTranslationWizardStep::introduction);
    EXPECT_FALSE(wizard.estimate().has_value());
    wizard.open(summaryOf(model, source.id));
    EXPECT_EQ(wizard.languageCode(), QStringLiteral("ko")); // still listed: kept
    EXPECT_FALSE(wizard.estimateError().has_value());
}

TEST(FormalTranslationWizardTexts, ElapsedTimeAndLanguageMenu)
{
    using FormalTranslationWizardModel_ = FormalTranslationWizardModel;
    const std::pair<qint64, const char *> times[] = {{0, "00:00:00"},         {59'999, "00:00:59"},
                                                     {3'725'999, "01:02:05"}, {360'000'000, "100:00:00"},
                                                     {-5'000, "00:00:00"},    {1, "00:00:00"}};
    for (const auto &[ms, text] : times)
        EXPECT_EQ(FormalTranslationWizardModel_::formatElapsedTime(ms), QString::fromLatin1(text)) << ms;

    namespace menu = translation_language_menu;
    const QList<TranslationLanguage> list{{"es", "スペイン語"}, {"fr", "フランス語"}, {"en", "英語"},
                                          {"zh-CN", "中国語（簡体字）"}, {"JA", "日本語"}, {"ja", "日本語2"}};
    QStringList preferred;
    for (const TranslationLanguage &language : menu::preferredLanguages(list))
        preferred.append(language.code);
    EXPECT_EQ(preferred, (QStringList{"JA", "en", "zh-CN", "es"}));
    ASSERT_EQ(menu::otherLanguages(list).size(), 1);
    EXPECT_EQ(menu::otherLanguages(list)[0].code, QStringLiteral("fr"));
    for (const char *selected : {"zh-hans", "zh-CN", "ZH_SG"})
        EXPECT_TRUE(menu::isSelected(list[3], QString::fromLatin1(selected))) << selected;
    EXPECT_FALSE(menu::isSelected(list[3], QStringLiteral("zh-tw")));
    EXPECT_EQ(menu::displayName(list, QStringLiteral("zh_cn")), QStringLiteral("中国語（簡体字）"));
    EXPECT_EQ(menu::displayName(list, QStringLiteral("de")), QStringLiteral("選択してください"));
    EXPECT_EQ(menu::displayName({}, QStringLiteral("en")), QStringLiteral("選択してください"));
}

} // namespace
} // namespace voxlane::test
