/*
 * Keeps a language list in a JSON file together with the time it was saved. Saving normalises the
 * list, encodes it and replaces the file atomically; loading parses the file, decodes it and
 * normalises again, so a file with older or edited content still yields one entry per language.
 * load does not look at the age: the caller has to ask isFresh, and can still use a stale list.
 */
#include "TranslationLanguageCache.h"

#include "BackendJson.h"
#include "BackendLog.h"
#include "model/AtomicFile.h"
#include "model/StoredJson.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

namespace voxlane::TranslationLanguageCache {

bool Payload::isFresh(const QDateTime &now) const
{
    if (languages.isEmpty())
        return false;
    const qint64 ageMilliseconds = savedAt.msecsTo(now);
    // The age is in milliseconds. Saved at 10:00, the list is fresh at 09:59 the next day
    // (86,340,000) and stale at 10:00 (86,400,000). A negative age means the clock was set back
    // since the save, and counts as stale.
    return ageMilliseconds >= 0 && ageMilliseconds < 86'400'000;
}

QString fileURL()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/Voxlane/translation-languages-ja.json");
}

void save(const QList<TranslationLanguage> &languages, const Clock &clock)
{
    save(languages, fileURL(), clock);
}

void save(const QList<TranslationLanguage> &languages, const QString &path, const Clock &clock)
{
    const QList<TranslationLanguage> normalized = TranslationLanguage::normalizedList(languages);
    // An empty answer must not overwrite a list that is still usable.
    if (normalized.isEmpty())
        return;
    QJsonArray array;
    for (const TranslationLanguage &language : normalized)
        array.append(toJson(language));
    const QJsonObject payload{{QStringLiteral("savedAt"), formatStoredDate(clock.now())},
                              {QStringLiteral("languages"), array}};
    const StoredJsonResult encoded = writeStoredJson(payload, StoredJsonStyle::PrettySorted);
    if (!encoded.ok()) {
        qCWarning(lcBackend) << "language cache not encoded:" << encoded.error();
        return;
    }
    if (const auto written = writeFileAtomically(path, encoded.value()); !written)
        qCWarning(lcBackend) << "language cache not written:" << written.error();
}

std::optional<Payload> load()
{
    return load(fileURL());
}

std::optional<Payload> load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    JsonFieldReader reader(document.object());
    const QDateTime savedAt = reader.date(u"savedAt");
    const auto languages = decodeTranslationLanguageList(reader, u"languages");
    if (!reader.ok() || !languages)
        return std::nullopt;
    return Payload{savedAt, TranslationLanguage::normalizedList(*languages)};
}

} // namespace voxlane::TranslationLanguageCache
