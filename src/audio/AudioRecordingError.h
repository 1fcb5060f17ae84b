#pragma once

#include "model/Result.h"

#include <QString>

#include <utility>

namespace voxlane {

// The error of recording and of reading recorded files. description() is the text shown to the
// user.
struct AudioRecordingError
{
    enum class Kind {
        WriteFailed,      // with the message of the error behind it
        InvalidPCMBuffer,
        InvalidRecording,
        FileSystem,       // an error of the file system, with its own text
    };

    Kind kind = Kind::InvalidRecording;
    QString message; // WriteFailed and FileSystem

    static AudioRecordingError writeFailed(const QString &message) { return {Kind::WriteFailed, message}; }
    static AudioRecordingError invalidPCMBuffer() { return {Kind::InvalidPCMBuffer, {}}; }
    static AudioRecordingError invalidRecording() { return {Kind::InvalidRecording, {}}; }
    static AudioRecordingError fileSystem(const QString &message) { return {Kind::FileSystem, message}; }

    QString description() const
    {
        switch (kind) {
        case Kind::WriteFailed: return QStringLiteral("音声を保存できませんでした: ") + message;
        case Kind::InvalidPCMBuffer: return QStringLiteral("録音用の音声バッファを作成できませんでした。");
        case Kind::InvalidRecording: return QStringLiteral("保存された音声ファイルを読み込めませんでした。");
        case Kind::FileSystem: return message;
        }
        return {};
    }

    friend bool operator==(const AudioRecordingError &, const AudioRecordingError &) = default;
};

// A value or the AudioRecordingError that kept it from being made.
template <class T>
using AudioResult = Result<T, AudioRecordingError>;

// Success, or the AudioRecordingError that ended an operation without a value.
using AudioStatus = Result<void, AudioRecordingError>;

} // namespace voxlane
