#include "JapaneseTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QDebug>
#include <QTranslator>

namespace voxlane {
namespace {

const char kInstalledProperty[] = "voxlaneJapaneseTranslations";

} // namespace

bool installJapaneseTranslations(QCoreApplication &application)
{
    const QVariant installed = application.property(kInstalledProperty);
    if (installed.isValid())
        return installed.toBool();
    // Qt's texts that follow the program's locale rather than a catalogue (the type names of files
    // in the file dialogs) are Japanese too.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    auto *translator = new QTranslator(&application);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const bool loaded = translator->load(QStringLiteral("qtbase_ja"), folder);
    if (loaded) {
        QCoreApplication::installTranslator(translator);
    } else {
        qWarning() << "Qt's Japanese texts (qtbase_ja.qm) are not in" << folder;
        delete translator;
    }
    application.setProperty(kInstalledProperty, loaded);
    return loaded;
}

} // namespace voxlane
