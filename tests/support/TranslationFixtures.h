/*
 * Builds translation records with fixed contents, so tests can compare against literal values. The
 * two segments share one input, recording, language and start time, and the reusable block carries
 * the transcript ID and fingerprint of segment 1, so these values have to change together.
 */
#pragma once

#include "backend/TranslationRecords.h"

#include "RecordBuilders.h"

#include <QDateTime>
#include <QUuid>

namespace voxlane::test {

// A `which` of 1 gives the first segment; every other value, 0 included, gives the second.
inline FormalTranslationSegmentRequest fixtureSegment(int which)
{
    FormalTranslationSegmentRequest segment;
    segment.sourceLanguageCode = QStringLiteral("ja");
    segment.recognitionStartedAt = QDateTime(QDate(2025, 3, 1), QTime(12, 34, 56), Qt::UTC);
    segment.inputID = uuid("22222222-2222-4222-8222-222222222222");
    segment.recordingID = uuid("33333333-3333-4333-8333-333333333333");
    if (which == 1) {
        segment.sourceTranscriptID = uuid("11111111-1111-4111-8111-111111111111");
        segment.text = QStringLiteral("こんにちは");
        segment.sourceTextFingerprint = QStringLiteral("sha256-nfc-v1:abc");
        segment.startMilliseconds = 0;
        segment.endMilliseconds = 1500;
        segment.recognitionRunID = uuid("44444444-4444-4444-8444-444444444444");
        segment.label = QStringLiteral("マイク");
        segment.colorHex = QStringLiteral("10B981");
    } else {
        // `recognitionRunID` is not set here and keeps the request type's default, so the pair
        // covers a segment with a run and one without.
        segment.sourceTranscriptID = uuid("55555555-5555-4555-8555-555555555555");
        segment.text = QStringLiteral("さようなら");
        segment.sourceTextFingerprint = QStringLiteral("sha256-nfc-v1:def");
        // Starts 500 ms after segment 1 ends (1500 to 2000), so the two are in order and do not
        // overlap.
        segment.startMilliseconds = 2000;
        segment.endMilliseconds = 3000;
        segment.label = QStringLiteral("アプリ");
        segment.colorHex = QStringLiteral("8B5CF6");
    }
    return segment;
}

inline ReusableFormalTranslationBlock fixtureReusableBlock()
{
    ReusableFormalTranslationBlock block;
    block.sourceTranscriptIDs = {uuid("11111111-1111-4111-8111-111111111111")};
    block.sourceTextFingerprint = QStringLiteral("sha256-nfc-v1:abc");
    block.sourceLanguageCode = QStringLiteral("ja");
    block.targetLanguageCode = QStringLiteral("en");
    block.translatedText = QStringLiteral("Hello");
    block.provider = QStringLiteral("standin");
    block.isPassThrough = false;
    block.reuseToken = QStringLiteral("tok-1");
    return block;
}

inline QUuid fixtureSessionID()
{
    // QUuid keeps no letter case: its toString() gives this ID in lowercase.
    return uuid("6F1C2B7E-0A4D-4C1E-9B2A-3D4E5F607182");
}

} // namespace voxlane::test
