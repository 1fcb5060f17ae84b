// The caption output snapshot of a session: its newest final utterances with readings and
// real-time translations, and the interim text of each input.

#include "MainViewModel.h"

#include "StoreOwner.h"

#include "model/CaptionRubyAlignment.h"
#include "model/GraphemeClusters.h"
#include "model/SessionStore.h"
#include "model/StoredJson.h"
#include "platform/JapaneseTokenizer.h"

#include <algorithm>

namespace voxlane {

namespace {

constexpr qsizetype maximumCaptionFinalItems = 100;

// The instant an utterance starts, in milliseconds since the epoch.
qint64 captionStartKey(const TranscriptItem &item)
{
    return item.recognitionStartedAt.toMSecsSinceEpoch() + item.startMilliseconds;
}

// Readings from the morphological dictionary for a text whose recognition tokens carry none
// (the speech service leaves readings out for some results; edited text has no tokens of its
// own). Main thread only; the last texts asked for are kept, since a refresh asks for the same
// hundred texts again.
QList<CaptionRubyToken> dictionaryRubyTokens(const QString &text)
{
    static QHash<QString, QList<CaptionRubyToken>> cache;
    const auto cached = cache.constFind(text);
    if (cached != cache.constEnd())
        return *cached;
    QList<CaptionRubyToken> tokens;
    // Without a dictionary the captions go without ruby.
    if (const auto tokenizer = JapaneseTokenizer::shared()) {
        for (const JapaneseToken &morpheme : (*tokenizer)->tokenize(text)) {
            if (morpheme.reading.isEmpty())
                continue;
            if (auto token = makeRubyToken(morpheme.surface, hiraganaReading(morpheme.reading)))
                tokens.append(*token);
        }
    }
    if (cache.size() >= 1024)
        cache.clear();
    cache.insert(text, tokens);
    return tokens;
}

} // namespace

bool MainViewModel::captionTranscriptPrecedes(const TranscriptItem &a, const TranscriptItem &b)
{
    const qint64 keyA = captionStartKey(a);
    const qint64 keyB = captionStartKey(b);
    if (keyA != keyB)
        return keyA < keyB;
    return a.createdAt < b.createdAt;
}

CaptionOutputItem MainViewModel::makeCaptionOutputItem(const TranscriptItem &item,
                                                       const QHash<QUuid, RecognitionLanguage> &inputLanguages,
                                                       const QHash<QUuid, RealtimeTranscriptTranslation> &translations)
{
    CaptionOutputItem result;
    result.id = formatStoredUuid(item.id);
    result.text = item.displayText();
    result.isInterim = false;
    const auto language = inputLanguages.constFind(item.inputID);
    result.isJapanese = language != inputLanguages.constEnd() && *language == RecognitionLanguage::japanese;
    if (result.isJapanese) {
        bool hasReadings = false;
        if (item.acp) {
            for (const ACPRecognitionToken &token : item.acp->tokens) {
                QString spoken = token.spoken.value_or(QString());
                spoken.remove(QLatin1Char('*'));
                hasReadings = hasReadings || !spoken.isEmpty();
                if (auto ruby = makeRubyToken(token.written, spoken))
                    result.rubyTokens.append(*ruby);
            }
        }
        if (!hasReadings)
            result.rubyTokens = dictionaryRubyTokens(result.text);
    }
    const auto translation = translations.constFind(item.id);
    if (translation != translations.constEnd())
        result.translation = translation->text;
    result.sourceDuration = std::max(0.0, double(item.endMilliseconds - item.startMilliseconds) / 1000.0);
    result.revealStartedAt = item.createdAt;
    return result;
}

std::optional<CaptionOutputItem> MainViewModel::makeInterimCaptionOutputItem(const InputConfiguration &input,
                                                                              const QHash<QUuid, QString> &interimTexts)
{
    const auto text = interimTexts.constFind(input.id);
    if (text == interimTexts.constEnd() || isBlankText(*text))
        return std::nullopt;
    CaptionOutputItem item;
    item.id = QStringLiteral("interim-") + formatStoredUuid(input.id);
    item.text = *text;
    item.isInterim = true;
    item.isJapanese = input.recognitionLanguage == RecognitionLanguage::japanese;
    return item;
}

std::optional<CaptionOutputSnapshot> MainViewModel::captionOutputSnapshot(const QUuid &sessionID)
{
    if (!m_account->isAuthenticated())
        return std::nullopt;
    // 1. The freshest copy the window holds: the running live recognition's, the active session's.
    // Either is kept for when the session is neither shown nor running any more.
    std::optional<CaptionOutputSnapshot> snapshot;
    if (const auto context = m_liveRecognition->run(sessionID))
        snapshot = makeCaptionOutputSnapshot(context->session, context->interimText);
    else if (m_activeSession && m_activeSession->id == sessionID)
        snapshot = makeCaptionOutputSnapshot(*m_activeSession, m_interimText);
    else
        return keptCaptionOutputSnapshot(sessionID);
    keepCaptionOutput(sessionID, snapshot);
    return snapshot;
}

bool MainViewModel::isReadingCaptionOutput(const QUuid &sessionID) const
{
    return m_captionOutputReads.contains(sessionID);
}

std::optional<CaptionOutputSnapshot> MainViewModel::keptCaptionOutputSnapshot(const QUuid &sessionID)
{
    const auto kept = m_keptCaptionOutputs.constFind(sessionID);
    if (kept == m_keptCaptionOutputs.constEnd() || kept->accountID != m_account->currentAccountID()) {
        readCaptionOutput(sessionID);
        return std::nullopt;
    }
    if (!kept->snapshot || m_services.store->isDeleted(sessionID))
        return std::nullopt;
    CaptionOutputSnapshot snapshot = *kept->snapshot;
    // Renamed since it was kept: the title as the list has it.
    for (const QList<SessionSummary> *list : {&m_sessionSummaries, &m_archivedSessions}) {
        const auto listed = std::find_if(list->cbegin(), list->cend(),
                                         [&](const SessionSummary &summary) { return summary.id == sessionID; });
        if (listed != list->cend())
            snapshot.title = listed->title;
    }
    return snapshot;
}

void MainViewModel::keepCaptionOutput(const QUuid &sessionID, std::optional<CaptionOutputSnapshot> snapshot)
{
    // Interim text belongs to the run or the shown session that had it.
    if (snapshot)
        snapshot->items.removeIf([](const CaptionOutputItem &item) { return item.isInterim; });
    m_keptCaptionOutputs.insert(sessionID, KeptCaptionOutput{m_account->currentAccountID(), std::move(snapshot)});
}

void MainViewModel::keepCaptionOutputOfDocument(const VoxlaneSession &session)
{
    // A session neither shown nor running whose captions are kept: the document written for it
    // (a real-time translation that arrived after its run) replaces them.
    if (!m_keptCaptionOutputs.contains(session.id) || m_liveRecognition->run(session.id)
        || (m_activeSession && m_activeSession->id == session.id))
        return;
    keepCaptionOutput(session.id, makeCaptionOutputSnapshot(session, {}));
}

void MainViewModel::readCaptionOutput(const QUuid &sessionID)
{
    if (m_captionOutputReads.contains(sessionID))
        return;
    // An edit of it still waiting to be saved is the newest copy; else it is read on the store's owner.
    if (const auto waiting = transcriptPersistenceWriter().waitingDocument(sessionID)) {
        keepCaptionOutput(sessionID, makeCaptionOutputSnapshot(*waiting, {}));
        return;
    }
    m_captionOutputReads.insert(sessionID);
    SessionStore *store = m_services.store.get();
    QPointer<MainViewModel> self(this);
    runOnStoreOwner(transcriptPersistenceWriter(), [self, store, sessionID, accountID = m_account->currentAccountID()] {
        SessionStoreResult<VoxlaneSession> loaded = store->loadSession(sessionID); // checked under the store's lock
        QMetaObject::invokeMethod(
            self,
            [self, sessionID, accountID, loaded = std::move(loaded)] {
                if (!self)
                    return;
                self->m_captionOutputReads.remove(sessionID);
                if (self->m_account->currentAccountID() != accountID)
                    return; // read again for the account now signed in when asked
                std::optional<CaptionOutputSnapshot> snapshot;
                if (loaded.ok())
                    snapshot = self->makeCaptionOutputSnapshot(loaded.value(), {});
                self->keepCaptionOutput(sessionID, std::move(snapshot));
                ++self->m_captionOutputRevision;
                emit self->captionOutputRevisionChanged();
            },
            Qt::QueuedConnection);
    });
}

std::optional<CaptionOutputSnapshot> MainViewModel::makeCaptionOutputSnapshot(const VoxlaneSession &session,
                                                                             const QHash<QUuid, QString> &interimTexts) const
{
    // 2. Only a session of the account signed in, and only a live one.
    if (!m_services.store->isAccessible(session) || session.sessionType != VoxlaneSessionType::live)
        return std::nullopt;

    // 3.-5. Input languages, translations (first per source, pass-through left out), the flag.
    QHash<QUuid, RecognitionLanguage> inputLanguages;
    for (const InputConfiguration &input : session.inputs)
        inputLanguages.insert(input.id, input.recognitionLanguage);
    QHash<QUuid, RealtimeTranscriptTranslation> translations;
    for (const RealtimeTranscriptTranslation &translation : session.realtimeTranslations) {
        if (!translation.isPassThrough && !translations.contains(translation.sourceTranscriptID))
            translations.insert(translation.sourceTranscriptID, translation);
    }

    CaptionOutputSnapshot snapshot;
    snapshot.sessionID = session.id;
    snapshot.title = session.title;
    snapshot.showsTranslation =
        session.realtimeTranslationConfiguration && session.realtimeTranslationConfiguration->isEnabled;

    // 6.-8. The newest final utterances, oldest first.
    QList<const TranscriptItem *> finals;
    finals.reserve(session.transcripts.size());
    for (const TranscriptItem &item : session.transcripts) {
        if (!isBlankText(item.displayText()))
            finals.append(&item);
    }
    std::stable_sort(finals.begin(), finals.end(), [](const TranscriptItem *a, const TranscriptItem *b) {
        return captionTranscriptPrecedes(*a, *b);
    });
    const qsizetype first = std::max<qsizetype>(0, finals.size() - maximumCaptionFinalItems);
    for (qsizetype i = first; i < finals.size(); ++i)
        snapshot.items.append(makeCaptionOutputItem(*finals[i], inputLanguages, translations));

    // 9. One interim item per input with interim text, in the session's input order.
    for (const InputConfiguration &input : session.inputs) {
        if (auto item = makeInterimCaptionOutputItem(input, interimTexts))
            snapshot.items.append(std::move(*item));
    }
    return snapshot;
}

} // namespace voxlane
