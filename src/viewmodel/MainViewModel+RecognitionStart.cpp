// The start request of the window and the MCP bridge: the refusals, then a live start handed to
// LiveRecognition or a file recognition handed to MediaRecognition.

#include "MainViewModel.h"

#include "dictionary/LingleDictionaryWord.h"

#include <algorithm>

namespace voxlane {

void MainViewModel::startRecognition(bool rerecognitionConfirmed, bool fileUsageConfirmed)
{
    if (!m_recognitionControl->canStart()) {
        m_recognitionControl->showUnavailableBanner();
        return;
    }
    if (m_recognitionControl->canRerecognize() && !rerecognitionConfirmed) {
        setErrorBannerOnSelectedSession(QStringLiteral("再認識する前に、現在の認識結果を削除する確認が必要です。"));
        return;
    }
    if (!m_activeSession) {
        setErrorBannerOnSelectedSession(ViewModelError::noActiveSession().errorDescription());
        return;
    }
    const VoxlaneSession session = *m_activeSession;
    if (m_recognitionControl->isTranslatingFamily(session.id)) {
        setErrorBannerOnSelectedSession(
            QStringLiteral("正式翻訳中は新しい音声認識を開始できません。翻訳の完了後にもう一度お試しください。"));
        return;
    }
    // The selected Lingle dictionaries (sorted) and their content hashes go with either start.
    const QSet<QString> &selected = m_wordDictionaries->selectedLingleDictionaryAccountIDs();
    QStringList dictionaryAccountIDs(selected.cbegin(), selected.cend());
    std::sort(dictionaryAccountIDs.begin(), dictionaryAccountIDs.end());
    QMap<QString, QString> dictionaryHashes;
    for (const LingleDictionaryAccount &account : m_wordDictionaries->lingleDictionaryAccounts()) {
        if (selected.contains(account.account))
            dictionaryHashes.insert(account.account, account.contentHash);
    }
    // The media road, with its own refusals (children, usage not confirmed), reservation and start.
    if (session.sessionType == VoxlaneSessionType::media) {
        m_mediaRecognition->start(MediaRecognition::StartRequest{
            session, rerecognitionConfirmed, fileUsageConfirmed, !childSessionSummaries(session.id).isEmpty(),
            dictionaryAccountIDs, dictionaryHashes});
        return;
    }

    LiveStartRequest request;
    request.session = session;
    request.dictionaryAccountIDs = dictionaryAccountIDs;
    for (auto hash = dictionaryHashes.cbegin(); hash != dictionaryHashes.cend(); ++hash)
        request.dictionaryHashes.insert(hash.key(), hash.value());
    request.inputs = m_sessionInputs->inputs();
    request.usableInputs = m_sessionInputs->usableInputs();
    m_liveRecognition->start(std::move(request));
    m_playback->stopPlayback();
}

} // namespace voxlane
