#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// What caption output shows of one session at one moment. Plain values compared field by field;
// the caption scene and the window manager skip renders of equal snapshots. Built by
// CaptionOutput::snapshot on the main thread; any thread may copy and read them.

// A reading shown above the first occurrence of `written` after the previous token's match.
struct CaptionRubyToken {
    QString written;
    QString spoken;

    bool operator==(const CaptionRubyToken &) const = default;
};

// One final utterance, or the interim text of one input.
struct CaptionOutputItem {
    QString id;      // the transcript item's upper-case UUID text, or "interim-" + the input's
    QString text;    // not trimmed
    bool isInterim = false;
    bool isJapanese = false;
    QList<CaptionRubyToken> rubyTokens;     // Japanese final items only
    std::optional<QString> translation;     // the real-time translation's text
    double sourceDuration = 0;              // seconds, never negative; 0 for interim items
    std::optional<QDateTime> revealStartedAt; // the item's createdAt; none for interim items

    bool operator==(const CaptionOutputItem &) const = default;
};

struct CaptionOutputSnapshot {
    QUuid sessionID;
    QString title;
    QList<CaptionOutputItem> items; // the newest 100 final items, oldest first, then interim items
    bool showsTranslation = false;

    bool operator==(const CaptionOutputSnapshot &) const = default;
};

} // namespace voxlane
