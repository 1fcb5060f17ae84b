#pragma once

#include "TranslationLanguage.h"
#include "model/Clock.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace voxlane {

// The file "translation-languages-ja.json" in the data folder that keeps the last fetched language
// list between launches. Written only by its owner (the translation flows on the main thread);
// reading is safe from any thread.
namespace TranslationLanguageCache {

// What the file holds.
struct Payload {
    QDateTime savedAt;
    QList<TranslationLanguage> languages;

    bool operator==(const Payload &) const = default;

    // A cache is fresh when it holds a language and was saved less than 24 hours ago, not later
    // than now.
    bool isFresh(const QDateTime &now) const;
};

// <data folder>/Voxlane/translation-languages-ja.json.
QString fileURL();

// Normalises the languages and writes them with the save date; does nothing when no language is
// left. Failures are not reported: the previous file then stays as it was.
void save(const QList<TranslationLanguage> &languages, const Clock &clock = Clock::system());
void save(const QList<TranslationLanguage> &languages, const QString &path, const Clock &clock);

// The cached list as written, its languages normalised again; nothing when the file is missing or
// cannot be read or decoded.
std::optional<Payload> load();
std::optional<Payload> load(const QString &path);

} // namespace TranslationLanguageCache

} // namespace voxlane
