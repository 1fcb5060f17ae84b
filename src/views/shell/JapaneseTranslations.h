#pragma once

class QCoreApplication;

namespace voxlane {

// Makes Qt's own texts (file dialogs, text fields' context menus, standard buttons) Japanese, whatever
// the system's language: the program speaks Japanese, and its default locale is Japanese.
// Installs once per application; later calls do nothing. Returns whether Qt's Japanese catalogue
// was found (without it Qt's texts stay English). Main thread only.
bool installJapaneseTranslations(QCoreApplication &application);

} // namespace voxlane
