#include "DictionaryViewModelTest.h"
#include "LiveRunPlacement.h"

#include "viewmodel/StatusText.h"

#include <QFile>

namespace voxlane::test {
namespace {

// The speech-service stand-in with its log in a file of the test's own.
class SpeechStandin
{
public:
    bool start()
    {
        // The log lies in this object's own temporary folder, so startCommands() sees only what
        // this process received.
        return m_process.start(QStringLiteral("tools/acp-standin/acp_standin.py"),
                               {QStringLiteral("--log"), m_folder.filePath(QStringLiteral("log.jsonl"))}, 30000);
    }
    // The port comes from the process, so this is meant to be called after start() has succeeded.
    QUrl endpoint() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/nolog/").arg(m_process.port())); }
    // The start commands received, in order.
    QStringList startCommands() const
    {
        QFile file(m_folder.filePath(QStringLiteral("log.jsonl")));
        QStringList commands;
        // A log that can't be opened looks like one without commands; callers notice through the
        // count they expect.
        if (!file.open(QIODevice::ReadOnly))
            return commands;
        // The piece after the last newline is empty and parses to an empty object, which the event
        // check below drops. A line that is only partly written is dropped the same way.
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            const QString text = entry[QStringLiteral("text")].toString();
            // The space after the letter is part of the test: a text such as "status" is not taken
            // for a start command.
            if (entry[QStringLiteral("event")].toString() == QStringLiteral("text") && text.startsWith(QStringLiteral("s ")))
                commands.append(text);
        }
        return commands;
    }

private:
    // Declared before the process so that it is destroyed after it: the folder still exists while
    // the process object is torn down.
    QTemporaryDir m_folder;
    StandinProcess m_process;
};

class DictionaryApplicationTest : public DictionaryViewModelTest
{
protected:
    // A running live recognition with one Japanese and one English input, each with a started
    // client on the stand-in.
    LiveRecognitionContext &startRecognition(MainViewModel &model, SpeechStandin &speech)
    {
        LiveRecognitionContext context;
        context.sessionID = QUuid::createUuid();
        context.runID = QUuid::createUuid();
        InputConfiguration japanese, english;
        japanese.id = QUuid::createUuid();
        english.id = QUuid::createUuid();
        // The first input keeps the default language, which the tests rely on being Japanese.
        english.recognitionLanguage = RecognitionLanguage::english;
        // The order matters: a test refers to the English input as inputs[1].
        context.inputs = {japanese, english};
        for (const InputConfiguration &input : context.inputs) {
            ACPRecognitionHandlers handlers;
            // Both clients report into the same list, and the states are not passed on to the view
            // model.
            handlers.vocabularyState = [this](const ACPVocabularyApplicationState &state) { m_vocabularyStates.append(state); };
            auto client = std::make_shared<ACPRecognitionClient>(handlers, m_clock, [endpoint = speech.endpoint()] {
                return new WebSocketACPTransport(endpoint);
            });
            // A failed start leaves this false, so the wait below runs out and reports it.
            bool started = false;
            client->start(QStringLiteral("key"), {}, 0, 0, input.recognitionLanguage, {},
                          [&](const std::optional<ACPFailure> &failure) { started = !failure; });
            EXPECT_TRUE(waitUntil([&] { return started; }));
            context.clients.insert(input.id, client);
        }
        // The reference is to the placed run, not to the local context, so callers can see what
        // the view model later writes into it.
        return placeLiveRun(model, context);
    }

    QList<ACPVocabularyApplicationState> m_vocabularyStates;
};

TEST_F(DictionaryApplicationTest, WithoutARunningRecognitionTheWordsAreSaved)
{
    MainViewModel &model = launchDictionary();
    ASSERT_TRUE(waitUntil([&] { return model.wordDictionaries().recognitionDictionaryRevision() >= 1; })); // the launch load
    // Compared relative to this value, since the launch may have raised the revision more than
    // once.
    const qint64 before = model.wordDictionaries().recognitionDictionaryRevision();
    // Applying raises the revision even though no word has changed.
    model.wordDictionaries().applyUserDictionaryToRecognition(
        m_userWords->snapshot());
    EXPECT_EQ(model.wordDictionaries().recognitionDictionaryRevision(), before + 1);
    EXPECT_EQ(model.wordDictionaries().userDictionaryApplicationStatus(), UserDictionaryApplicationStatus::saved);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("単語辞書を更新しました"));
    EXPECT_EQ(model.statusLine().kind(), ApplicationStatusKind::result);

    // A recognition that is stopping does not count as running.
    LiveRecognitionContext stopping;
    stopping.sessionID = QUuid::createUuid();
    stopping.isStopping = true;
    placeLiveRun(model, stopping);
    ASSERT_TRUE(model.wordDictionaries().addUserDictionaryWord(QStringLiteral("新宿"), QStringLiteral("しんじゅく")));
    // One step for the explicit apply and one for the added word: from 1 it goes to 2, then 3.
    EXPECT_EQ(model.wordDictionaries().recognitionDictionaryRevision(), before + 2);
    EXPECT_EQ(model.wordDictionaries().userDictionaryApplicationStatus(), UserDictionaryApplicationStatus::saved);
    ASSERT_EQ(model.wordDictionaries().registeredWords().size(), 1);
    EXPECT_EQ(model.wordDictionaries().registeredWords()[0].written, QStringLiteral("新宿"));
}

// A word added while a recognition runs reaches its Japanese client as a restart on the same
// connection carrying the new vocabulary; the English input only records the revision.
TEST_F(DictionaryApplicationTest, RunningRecognitionsGetTheNewVocabulary)
{
    SpeechStandin speech;
    ASSERT_TRUE(speech.start());
    MainViewModel &model = launchDictionary();
    ASSERT_TRUE(waitUntil([&] { return model.wordDictionaries().recognitionDictionaryRevision() >= 1; }));
    LiveRecognitionContext &context = startRecognition(model, speech);
    // One start command per input; this is the baseline for the count of three below.
    ASSERT_EQ(speech.startCommands().size(), 2);

    ASSERT_TRUE(model.wordDictionaries().addUserDictionaryWord(QStringLiteral("東京"), QStringLiteral("とうきょう")));
    EXPECT_EQ(model.wordDictionaries().userDictionaryApplicationStatus(), UserDictionaryApplicationStatus::pending);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("単語辞書を認識へ反映中"));
    EXPECT_EQ(model.statusLine().kind(), ApplicationStatusKind::processing);
    // A second change right after: only its vocabulary reaches the client.
    ASSERT_TRUE(model.wordDictionaries().addUserDictionaryWord(QStringLiteral("大阪"), QStringLiteral("おおさか")));
    // Read after both additions. If 東京 made revision 2, 大阪 made 3, and no state may carry 2.
    const qint64 revision = model.wordDictionaries().recognitionDictionaryRevision();

    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(m_vocabularyStates.begin(), m_vocabularyStates.end(), [&](const auto &state) {
            return state.kind == ACPVocabularyApplicationState::Kind::Applied && state.revision == revision;
        });
    }));
    const QStringList commands = speech.startCommands();
    // Two starts plus a single restart: two additions must not cause two restarts, nor may the
    // English client restart.
    ASSERT_EQ(commands.size(), 3) << commands.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(commands[2].contains(QStringLiteral("profileWords=\"")));
    // The reading may be sent in katakana or as it was typed.
    EXPECT_TRUE(commands[2].contains(QStringLiteral("大阪 オオサカ")) || commands[2].contains(QStringLiteral("大阪 おおさか")))
        << commands[2].toStdString();
    // The restart carries the whole vocabulary, including the word whose own revision was skipped.
    EXPECT_TRUE(commands[2].contains(QStringLiteral("東京")));
    for (const auto &state : std::as_const(m_vocabularyStates))
        EXPECT_NE(state.revision, revision - 1) << "the overtaken vocabulary was never sent";
    EXPECT_EQ(context.vocabularyRevisionsByInput.value(context.inputs[1].id), revision);
    // Still pending although a client reported Applied, because the handlers of startRecognition()
    // only collect the states.
    EXPECT_EQ(model.wordDictionaries().userDictionaryApplicationStatus(), UserDictionaryApplicationStatus::pending)
        << "the clients' reports complete the status";

    for (const auto &client : std::as_const(context.clients)) {
        bool finished = false;
        client->finish([&] { finished = true; });
        EXPECT_TRUE(waitUntil([&] { return finished; }));
    }
}

// Only inputs in other languages: nothing is sent, and the words count as applied at once.
TEST_F(DictionaryApplicationTest, OnlyOtherLanguagesCompleteWithoutSending)
{
    MainViewModel &model = launchDictionary();
    ASSERT_TRUE(waitUntil([&] { return model.wordDictionaries().recognitionDictionaryRevision() >= 1; }));
    LiveRecognitionContext context;
    context.sessionID = QUuid::createUuid();
    InputConfiguration english;
    english.id = QUuid::createUuid();
    english.recognitionLanguage = RecognitionLanguage::english;
    context.inputs = {english};
    // A null client is enough here, as nothing is sent for an English input.
    context.clients.insert(english.id, nullptr);
    LiveRecognitionContext &running = placeLiveRun(model, context);

    ASSERT_TRUE(model.wordDictionaries().addUserDictionaryWord(QStringLiteral("札幌"), QStringLiteral("さっぽろ")));
    EXPECT_EQ(model.wordDictionaries().userDictionaryApplicationStatus(), UserDictionaryApplicationStatus::pending);
    // The change from pending to applied arrives through the event loop, not within the call that
    // adds the word.
    ASSERT_TRUE(waitUntil([&] { return model.wordDictionaries().userDictionaryApplicationStatus() == UserDictionaryApplicationStatus::applied; }));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("単語辞書を更新しました"));
    EXPECT_EQ(running.vocabularyRevisionsByInput.value(english.id), model.wordDictionaries().recognitionDictionaryRevision());
}

// A selected Lingle dictionary whose cache is gone: the push fails for the current revision.
TEST_F(DictionaryApplicationTest, UnloadableLingleWordsFailThePush)
{
    setLingleAccounts({{QStringLiteral("acc-a"), QStringLiteral("A"), 2}});
    MainViewModel &model = launchDictionary();
    refreshLingle(model);
    model.wordDictionaries().toggleLingleDictionaryAccount(QStringLiteral("acc-a"));
    // Removed after the account was selected, so the selection stays while its words can no longer
    // be read.
    ASSERT_TRUE(QDir(lingleFolder()).removeRecursively());

    LiveRecognitionContext context;
    context.sessionID = QUuid::createUuid();
    // The run has no inputs or clients; it only has to exist for the words to be pushed, so the
    // failure comes from loading them.
    placeLiveRun(model, context);
    model.wordDictionaries().applyUserDictionaryToRecognition(
        m_userWords->snapshot());
    ASSERT_TRUE(waitUntil([&] { return model.wordDictionaries().userDictionaryApplicationStatus() == UserDictionaryApplicationStatus::failed; }));
}

TEST_F(DictionaryApplicationTest, ProfileWordsForARunFollowTheSelection)
{
    setLingleAccounts({{QStringLiteral("acc-a"), QStringLiteral("A"), 2}, {QStringLiteral("acc-b"), QStringLiteral("B"), 1}});
    MainViewModel &model = launchDictionary();
    refreshLingle(model);
    model.wordDictionaries().toggleLingleDictionaryAccount(QStringLiteral("acc-b"));

    // The selection changes while the words load: they are loaded again with the new selection.
    std::optional<Result<WordDictionaries::LingleProfileWords, QString>> loaded;
    // Starts with only acc-b selected; acc-a is added before the event loop runs again.
    model.wordDictionaries().loadLingleProfileWords([&](const auto &result) { loaded = result; });
    model.wordDictionaries().toggleLingleDictionaryAccount(QStringLiteral("acc-a"));
    ASSERT_TRUE(waitUntil([&] { return loaded.has_value(); }));
    // Dereferencing the optional tests the result inside it, that is, whether the load succeeded.
    ASSERT_TRUE(*loaded) << loaded->error().toStdString();
    const WordDictionaries::LingleProfileWords &words = loaded->value();
    // acc-a comes first although acc-b was selected first, so the order is not that of selection.
    EXPECT_EQ(words.accountIDs, (QStringList{QStringLiteral("acc-a"), QStringLiteral("acc-b")}));
    EXPECT_EQ(words.revision, model.wordDictionaries().recognitionDictionaryRevision());
    // Two words from acc-a and one from acc-b make three, with one hash for each account.
    EXPECT_EQ(words.words.size(), 3);
    EXPECT_EQ(words.hashes.size(), 2);
    EXPECT_TRUE(model.wordDictionaries().recognitionProfileWords(words.words).contains(QStringLiteral("B語0 ご")));
}

} // namespace
} // namespace voxlane::test
