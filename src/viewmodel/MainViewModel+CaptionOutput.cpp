// The caption output snapshot of a session: its newest final utterances with readings and
// real-time translations, and the interim text of each input.

#include "MainViewModel.h"

#include "model/CaptionRubyAlignment.h"
#include "model/GraphemeClusters.h"
#include "model/SessionStore.h"
#include "model/StoreThreadCheck.h"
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

std::optional<CaptionOutputSnapshot> MainViewModel::captionOutputSnapshot(const QUuid &sessionID) const
{
    // 1. The freshest copy: the running live recognition's, the active session, or the store's.
    std::optional<VoxlaneSession> session;
    QHash<QUuid, QString> interimTexts;
    if (const auto context = m_liveRecognition->run(sessionID)) {
        session = context->session;
        interimTexts = context->interimText;
    } else if (m_activeSession && m_activeSession->id == sessionID) {
        session = m_activeSession;
        interimTexts = m_interimText;
    } else {
        // A store read left on the main thread until the caption output keeps its own copy.
        const StoreThreadCheck::Allowed notMovedYet;
        auto loaded = m_services.store->loadSession(sessionID); // read and checked under the store's lock
        if (!loaded)
            return std::nullopt;
        session = std::move(loaded).value();
    }

    // 2. Shown only to the signed-in account, and only for live sessions.
    if (!m_account->isAuthenticated() || !m_services.store->isAccessible(*session)
        || session->sessionType != VoxlaneSessionType::live)
        return std::nullopt;

    // 3.-5. Input languages, translations (first per source, pass-through left out), the flag.
    QHash<QUuid, RecognitionLanguage> inputLanguages;
    for (const InputConfiguration &input : session->inputs)
        inputLanguages.insert(input.id, input.recognitionLanguage);
    QHash<QUuid, RealtimeTranscriptTranslation> translations;
    for (const RealtimeTranscriptTranslation &translation : session->realtimeTranslations) {
        if (!translation.isPassThrough && !translations.contains(translation.sourceTranscriptID))
            translations.insert(translation.sourceTranscriptID, translation);
    }

    CaptionOutputSnapshot snapshot;
    snapshot.sessionID = sessionID;
    snapshot.title = session->title;
    snapshot.showsTranslation =
        session->realtimeTranslationConfiguration && session->realtimeTranslationConfiguration->isEnabled;

    // 6.-8. The newest final utterances, oldest first.
    QList<const TranscriptItem *> finals;
    finals.reserve(session->transcripts.size());
    for (const TranscriptItem &item : session->transcripts) {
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
    for (const InputConfiguration &input : session->inputs) {
        if (auto item = makeInterimCaptionOutputItem(input, interimTexts))
            snapshot.items.append(std::move(*item));
    }
    return snapshot;
}

} // namespace voxlane
