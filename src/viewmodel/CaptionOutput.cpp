// The caption output snapshot of a session: its newest final utterances with readings and
// real-time translations, and the interim text of each input.

#include "CaptionOutput.h"

#include "StoreOwner.h"
#include "UsageAccount.h"

#include "model/CaptionRubyAlignment.h"
#include "model/GraphemeClusters.h"
#include "model/SessionStore.h"
#include "model/StoredJson.h"
#include "platform/JapaneseTokenizer.h"

#include <QPointer>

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

bool CaptionOutput::transcriptPrecedes(const TranscriptItem &a, const TranscriptItem &b)
{
    const qint64 keyA = captionStartKey(a);
    const qint64 keyB = captionStartKey(b);
    if (keyA != keyB)
        return keyA < keyB;
    return a.createdAt < b.createdAt;
}

CaptionOutputItem CaptionOutput::makeItem(const TranscriptItem &item,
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

std::optional<CaptionOutputItem> CaptionOutput::makeInterimItem(const InputConfiguration &input,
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

CaptionOutput::CaptionOutput(Services services, CaptionOutputWorkspace &workspace, QObject *parent)
    : QObject(parent)
    , m_store(services.store)
    , m_account(services.account)
    , m_workspace(workspace)
{
}

std::optional<CaptionOutputSnapshot> CaptionOutput::snapshot(const QUuid &sessionID)
{
    if (!m_account.isAuthenticated())
        return std::nullopt;
    // 1. The freshest copy the window holds: the running live recognition's, the active session's.
    // Either is kept for when the session is neither shown nor running any more.
    const auto held = m_workspace.heldCopy(sessionID);
    if (!held)
        return keptSnapshot(sessionID);
    std::optional<CaptionOutputSnapshot> snapshot = makeSnapshot(*held->session, *held->interimTexts);
    keep(sessionID, snapshot);
    return snapshot;
}

bool CaptionOutput::isReading(const QUuid &sessionID) const
{
    return m_reads.contains(sessionID);
}

bool CaptionOutput::isSignedIn() const
{
    return m_account.isAuthenticated();
}

void CaptionOutput::announceChange()
{
    ++m_revision;
    emit revisionChanged();
}

std::optional<CaptionOutputSnapshot> CaptionOutput::keptSnapshot(const QUuid &sessionID)
{
    const auto kept = m_kept.constFind(sessionID);
    if (kept == m_kept.constEnd() || kept->accountID != m_account.currentAccountID()) {
        read(sessionID);
        return std::nullopt;
    }
    if (!kept->snapshot || m_store.isDeleted(sessionID))
        return std::nullopt;
    CaptionOutputSnapshot snapshot = *kept->snapshot;
    // Renamed since it was kept: the title as the list has it.
    if (auto title = m_workspace.listedTitle(sessionID))
        snapshot.title = std::move(*title);
    return snapshot;
}

void CaptionOutput::keep(const QUuid &sessionID, std::optional<CaptionOutputSnapshot> snapshot)
{
    // Interim text belongs to the run or the shown session that had it.
    if (snapshot)
        snapshot->items.removeIf([](const CaptionOutputItem &item) { return item.isInterim; });
    m_kept.insert(sessionID, Kept{m_account.currentAccountID(), std::move(snapshot)});
}

void CaptionOutput::keepDocument(const VoxlaneSession &session)
{
    // A session neither shown nor running whose captions are kept: the document written for it
    // (a real-time translation that arrived after its run) replaces them.
    if (!m_kept.contains(session.id) || m_workspace.heldCopy(session.id))
        return;
    keep(session.id, makeSnapshot(session, {}));
}

void CaptionOutput::read(const QUuid &sessionID)
{
    if (m_reads.contains(sessionID))
        return;
    // An edit of it still waiting to be saved is the newest copy; else it is read on the store's owner.
    TranscriptPersistenceWriter &storeOwner = m_workspace.storeOwner();
    if (const auto waiting = storeOwner.waitingDocument(sessionID)) {
        keep(sessionID, makeSnapshot(*waiting, {}));
        return;
    }
    m_reads.insert(sessionID);
    SessionStore *store = &m_store;
    QPointer<CaptionOutput> self(this);
    runOnStoreOwner(storeOwner, [self, store, sessionID, accountID = m_account.currentAccountID()] {
        SessionStoreResult<VoxlaneSession> loaded = store->loadSession(sessionID); // checked under the store's lock
        QMetaObject::invokeMethod(
            self,
            [self, sessionID, accountID, loaded = std::move(loaded)] {
                if (!self)
                    return;
                self->m_reads.remove(sessionID);
                if (self->m_account.currentAccountID() != accountID)
                    return; // read again for the account now signed in when asked
                std::optional<CaptionOutputSnapshot> snapshot;
                if (loaded.ok())
                    snapshot = self->makeSnapshot(loaded.value(), {});
                self->keep(sessionID, std::move(snapshot));
                self->announceChange();
            },
            Qt::QueuedConnection);
    });
}

std::optional<CaptionOutputSnapshot> CaptionOutput::makeSnapshot(const VoxlaneSession &session,
                                                                 const QHash<QUuid, QString> &interimTexts) const
{
    // 2. Only a session of the account signed in, and only a live one.
    if (!m_store.isAccessible(session) || session.sessionType != VoxlaneSessionType::live)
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
        return transcriptPrecedes(*a, *b);
    });
    const qsizetype first = std::max<qsizetype>(0, finals.size() - maximumCaptionFinalItems);
    for (qsizetype i = first; i < finals.size(); ++i)
        snapshot.items.append(makeItem(*finals[i], inputLanguages, translations));

    // 9. One interim item per input with interim text, in the session's input order.
    for (const InputConfiguration &input : session.inputs) {
        if (auto item = makeInterimItem(input, interimTexts))
            snapshot.items.append(std::move(*item));
    }
    return snapshot;
}

} // namespace voxlane
