/*
 * Gives recognition languages their Japanese display names and reads the appearance preference
 * leniently, falling back on `system`.
 */
#include "StoredEnumerations.h"

namespace voxlane {

QString displayName(RecognitionLanguage language)
{
    switch (language) {
    case RecognitionLanguage::japanese: return QStringLiteral("日本語");
    case RecognitionLanguage::english: return QStringLiteral("英語");
    case RecognitionLanguage::chinese: return QStringLiteral("中国語");
    case RecognitionLanguage::korean: return QStringLiteral("韓国語");
    }
    return {};
}

VoxlaneAppearancePreference appearancePreferenceFromSetting(const QVariant &value)
{
    // Tested before toString(), which also converts other types: a byte array holding "dark" would
    // otherwise be taken as `dark`.
    if (value.typeId() != QMetaType::QString)
        return VoxlaneAppearancePreference::system;
    return enumFromRawValue<VoxlaneAppearancePreference>(value.toString())
        .value_or(VoxlaneAppearancePreference::system);
}

} // namespace voxlane
