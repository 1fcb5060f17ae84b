#pragma once

#include <QHashFunctions>
#include <QLatin1StringView>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <array>
#include <optional>
#include <utility>

namespace voxlane {

// The closed vocabularies of the session document and the settings. Each case has one stored
// string (its raw value): ASCII, case-sensitive, never localised. In the session file a value is a
// JSON string holding its raw value; reading accepts exactly those strings and nothing else.
//
// Every enumeration below has a StoredEnumTraits specialisation, which gives it the operations at
// the end of this file: rawValue(), enumFromRawValue<E>() and allCases<E>(). They are pure
// functions, callable from any thread.

template <typename E>
struct StoredEnumTraits; // specialised once per enumeration: typeName and cases (declaration order)

template <typename E>
concept StoredEnumeration = requires {
    StoredEnumTraits<E>::typeName;
    StoredEnumTraits<E>::cases;
};

// Role of a session document.
enum class VoxlaneSessionRole { source, translation, subtitle };

// Kind of session.
enum class VoxlaneSessionType { live, media };

// Life-cycle state of a session.
enum class VoxlaneSessionState { ready, importing, awaitingCredit, recognizing, completed, failed, missingSource };

// Language asked of the speech service. The one enumeration whose raw values ("ja", "en", "zh",
// "ko") are not its case names.
enum class RecognitionLanguage { japanese, english, chinese, korean };

// What a capture input captures.
enum class InputKind { application, device };

// Kind of the media file behind a media session.
enum class ExternalMediaKind { audio, video };

// How a recognition run gets its audio.
enum class RecognitionRunMode { realtime, mediaFile };

// State of one recognition run. "cancelled" has two l.
enum class RecognitionRunState { queued, running, completed, cancelled, failed };

// State of the generation of a translated child session.
enum class TranslationGenerationState { generating, completed, failed, updating };

// The user's choice of window appearance. Kept in the settings under "appearancePreference", never
// in the session file.
enum class VoxlaneAppearancePreference { system, light, dark };

// How a piece of an edited text relates to the recognised text.
enum class TranscriptEditSpanKind { original, replacement, insertion };

// How reliable the times of a piece of text are, from the most to the least reliable.
enum class TranscriptTimingQuality { sourceToken, estimated, documentRange };

#define VOXLANE_STORED_ENUM(Enum, ...)                                                          \
    template <>                                                                                 \
    struct StoredEnumTraits<Enum> {                                                             \
        static constexpr QLatin1StringView typeName{#Enum};                                     \
        static constexpr std::array cases{__VA_ARGS__};                                         \
    };

#define VOXLANE_CASE(Enum, name, raw) std::pair{Enum::name, QLatin1StringView{raw}}

VOXLANE_STORED_ENUM(VoxlaneSessionRole,
                    VOXLANE_CASE(VoxlaneSessionRole, source, "source"),
                    VOXLANE_CASE(VoxlaneSessionRole, translation, "translation"),
                    VOXLANE_CASE(VoxlaneSessionRole, subtitle, "subtitle"))
VOXLANE_STORED_ENUM(VoxlaneSessionType,
                    VOXLANE_CASE(VoxlaneSessionType, live, "live"),
                    VOXLANE_CASE(VoxlaneSessionType, media, "media"))
VOXLANE_STORED_ENUM(VoxlaneSessionState,
                    VOXLANE_CASE(VoxlaneSessionState, ready, "ready"),
                    VOXLANE_CASE(VoxlaneSessionState, importing, "importing"),
                    VOXLANE_CASE(VoxlaneSessionState, awaitingCredit, "awaitingCredit"),
                    VOXLANE_CASE(VoxlaneSessionState, recognizing, "recognizing"),
                    VOXLANE_CASE(VoxlaneSessionState, completed, "completed"),
                    VOXLANE_CASE(VoxlaneSessionState, failed, "failed"),
                    VOXLANE_CASE(VoxlaneSessionState, missingSource, "missingSource"))
VOXLANE_STORED_ENUM(RecognitionLanguage,
                    VOXLANE_CASE(RecognitionLanguage, japanese, "ja"),
                    VOXLANE_CASE(RecognitionLanguage, english, "en"),
                    VOXLANE_CASE(RecognitionLanguage, chinese, "zh"),
                    VOXLANE_CASE(RecognitionLanguage, korean, "ko"))
VOXLANE_STORED_ENUM(InputKind,
                    VOXLANE_CASE(InputKind, application, "application"),
                    VOXLANE_CASE(InputKind, device, "device"))
VOXLANE_STORED_ENUM(ExternalMediaKind,
                    VOXLANE_CASE(ExternalMediaKind, audio, "audio"),
                    VOXLANE_CASE(ExternalMediaKind, video, "video"))
VOXLANE_STORED_ENUM(RecognitionRunMode,
                    VOXLANE_CASE(RecognitionRunMode, realtime, "realtime"),
                    VOXLANE_CASE(RecognitionRunMode, mediaFile, "mediaFile"))
VOXLANE_STORED_ENUM(RecognitionRunState,
                    VOXLANE_CASE(RecognitionRunState, queued, "queued"),
                    VOXLANE_CASE(RecognitionRunState, running, "running"),
                    VOXLANE_CASE(RecognitionRunState, completed, "completed"),
                    VOXLANE_CASE(RecognitionRunState, cancelled, "cancelled"),
                    VOXLANE_CASE(RecognitionRunState, failed, "failed"))
VOXLANE_STORED_ENUM(TranslationGenerationState,
                    VOXLANE_CASE(TranslationGenerationState, generating, "generating"),
                    VOXLANE_CASE(TranslationGenerationState, completed, "completed"),
                    VOXLANE_CASE(TranslationGenerationState, failed, "failed"),
                    VOXLANE_CASE(TranslationGenerationState, updating, "updating"))
VOXLANE_STORED_ENUM(VoxlaneAppearancePreference,
                    VOXLANE_CASE(VoxlaneAppearancePreference, system, "system"),
                    VOXLANE_CASE(VoxlaneAppearancePreference, light, "light"),
                    VOXLANE_CASE(VoxlaneAppearancePreference, dark, "dark"))
VOXLANE_STORED_ENUM(TranscriptEditSpanKind,
                    VOXLANE_CASE(TranscriptEditSpanKind, original, "original"),
                    VOXLANE_CASE(TranscriptEditSpanKind, replacement, "replacement"),
                    VOXLANE_CASE(TranscriptEditSpanKind, insertion, "insertion"))
VOXLANE_STORED_ENUM(TranscriptTimingQuality,
                    VOXLANE_CASE(TranscriptTimingQuality, sourceToken, "sourceToken"),
                    VOXLANE_CASE(TranscriptTimingQuality, estimated, "estimated"),
                    VOXLANE_CASE(TranscriptTimingQuality, documentRange, "documentRange"))

#undef VOXLANE_CASE
#undef VOXLANE_STORED_ENUM

// The stored string of a case.
template <StoredEnumeration E>
constexpr QLatin1StringView rawValue(E value)
{
    for (const auto &[candidate, raw] : StoredEnumTraits<E>::cases) {
        if (candidate == value)
            return raw;
    }
    return {};
}

// The case whose stored string equals the text exactly (case-sensitive, nothing trimmed), or none.
template <StoredEnumeration E>
std::optional<E> enumFromRawValue(QStringView text)
{
    for (const auto &[candidate, raw] : StoredEnumTraits<E>::cases) {
        if (text == raw)
            return candidate;
    }
    return std::nullopt;
}

template <StoredEnumeration E>
std::optional<E> enumFromRawValue(QLatin1StringView text)
{
    for (const auto &[candidate, raw] : StoredEnumTraits<E>::cases) {
        if (text == raw)
            return candidate;
    }
    return std::nullopt;
}

// All cases in declaration order.
template <StoredEnumeration E>
constexpr auto allCases()
{
    std::array<E, StoredEnumTraits<E>::cases.size()> result{};
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = StoredEnumTraits<E>::cases[i].first;
    return result;
}

// Lets every enumeration key a QHash or QSet (std::hash works for them as it is).
template <StoredEnumeration E>
constexpr size_t qHash(E value, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(value), seed);
}

// The name under which a recognition language is shown to the user: 日本語, 英語, 中国語, 韓国語.
QString displayName(RecognitionLanguage language);

// Of two timing qualities the worse, i.e. the one declared later.
constexpr TranscriptTimingQuality worseTimingQuality(TranscriptTimingQuality a, TranscriptTimingQuality b)
{
    return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

// The settings key of the appearance preference.
inline constexpr QLatin1StringView appearancePreferenceSettingsKey{"appearancePreference"};

// The appearance preference read from a settings value: a missing value, an unknown string or a
// value that is not a string gives `system`.
VoxlaneAppearancePreference appearancePreferenceFromSetting(const QVariant &value);

} // namespace voxlane
