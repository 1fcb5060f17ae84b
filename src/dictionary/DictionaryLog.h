#pragma once

#include <QLoggingCategory>

namespace voxlane {

// "jp.fernhill-studios.voxlane.dictionary": the word dictionaries. Never logs a token or a word list.
Q_DECLARE_LOGGING_CATEGORY(lcDictionary)

} // namespace voxlane
