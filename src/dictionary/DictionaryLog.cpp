/*
 * Defines the logging category that the dictionary code writes to.
 */
#include "DictionaryLog.h"

namespace voxlane {

Q_LOGGING_CATEGORY(lcDictionary, "jp.fernhill-studios.voxlane.dictionary")

} // namespace voxlane
