#pragma once

#include "model/Result.h"

#include <QString>

#include <optional>

namespace voxlane {

// A failure of reading a picked media file, of importing it into a session, or of streaming a
// file's audio. description() is the text shown to the user.
//
// The first three kinds are the reader's own; Cancelled ends work whose caller asked it to stop;
// Stopped ends a stream whose piece handler asked it to stop (the caller holds its own reason);
// Other passes on an error from elsewhere (the session store, the file system, the recorder)
// with that error's own text.
struct MediaImportError
{
    enum class Kind { DecodeFailed, NoAudioTrack, CannotRead, Cancelled, Stopped, Other };

    Kind kind = Kind::CannotRead;
    QString message; // DecodeFailed: the reader's reason; Other: the text to show

    static MediaImportError decodeFailed(const QString &message) { return {Kind::DecodeFailed, message}; }
    static MediaImportError noAudioTrack() { return {Kind::NoAudioTrack, {}}; }
    static MediaImportError cannotRead() { return {Kind::CannotRead, {}}; }
    static MediaImportError cancelled() { return {Kind::Cancelled, {}}; }
    static MediaImportError stopped() { return {Kind::Stopped, {}}; }
    static MediaImportError other(const QString &description) { return {Kind::Other, description}; }

    bool isCancellation() const { return kind == Kind::Cancelled; }

    QString description() const
    {
        switch (kind) {
        case Kind::DecodeFailed: return QStringLiteral("音声を変換できません: ") + message;
        case Kind::NoAudioTrack: return QStringLiteral("選択したファイルに利用できる音声トラックがありません。");
        case Kind::CannotRead: return QStringLiteral("選択したファイルを読み込めません。");
        case Kind::Cancelled: return QStringLiteral("キャンセルしました。");
        case Kind::Stopped: return QStringLiteral("音声の読み出しを中止しました。");
        case Kind::Other: return message;
        }
        return {};
    }

    friend bool operator==(const MediaImportError &, const MediaImportError &) = default;
};

// Success, or the MediaImportError that ended an operation without a value.
using MediaImportStatus = Result<void, MediaImportError>;

} // namespace voxlane
