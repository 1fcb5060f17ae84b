#pragma once

// The text of an FFmpeg or a system error code as the platform's FFmpeg users report it:
// "<what>: <reason>".

extern "C" {
#include <libavutil/error.h>
}

#include <QString>

#include <cstring>

namespace voxlane {

inline QString ffmpegErrorText(const char *what, int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QStringLiteral("%1: %2").arg(QString::fromUtf8(what), QString::fromUtf8(text));
}

inline QString systemErrorText(const char *what, int code)
{
    return QStringLiteral("%1: %2").arg(QString::fromUtf8(what), QString::fromLocal8Bit(std::strerror(code)));
}

} // namespace voxlane
