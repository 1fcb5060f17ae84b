#pragma once

// The running formal translation job of one source session and target language, as translation
// keeps it in its job table, and what a job starts from. Private to the translation files.

#include "Translation.h"

#include "backend/TranslationService.h"

namespace voxlane {

// What a formal translation starts from, read on the store's owner.
struct Translation::FormalTranslationStart {
    SessionStoreResult<VoxlaneSession> source = SessionStoreError::fileSystem(QString());
    std::optional<VoxlaneSession> version; // the translated version in the target language
    bool accountChanged = false;           // the account signed in changed while it was read
};

struct Translation::FormalTranslationJob {
    QString key; // formalTranslationTaskKey
    QUuid translationSessionID;
    VoxlaneSession source; // as resolved when the job was prepared
    QString languageCode;  // as chosen, not normalised
    QString languageName;
    QList<FormalTranslationSegmentRequest> segmentRequests;
    QList<ReusableFormalTranslationBlock> reusableBlocks;
    QUuid idempotencyKey;
    QList<TranscriptItem> translationSegments;
    QString sourceFingerprint;
    TranslationCall call;
    bool ended = false; // the end step ran: nothing of the job acts any more
};

} // namespace voxlane
