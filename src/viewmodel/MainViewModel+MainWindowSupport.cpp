// What the main window asks of the view model beyond the session operations: the file choosers
// and the archive tab's family operations with their own failure texts.

#include "MainViewModel.h"

#include "InputDefaults.h"

#include <QFileInfo>

namespace voxlane {

void MainViewModel::setMediaFileImporterPresented(bool presented)
{
    if (m_isMediaFileImporterPresented == presented)
        return;
    m_isMediaFileImporterPresented = presented;
    emit mediaFileImporterChanged();
}

void MainViewModel::setNewSessionMediaFileImporterPresented(bool presented)
{
    if (m_isNewSessionMediaFileImporterPresented == presented)
        return;
    m_isNewSessionMediaFileImporterPresented = presented;
    emit mediaFileImporterChanged();
}

void MainViewModel::dismissMediaFileImporter()
{
    m_mediaImportExport->forgetChooserPurpose();
    setMediaFileImporterPresented(false);
    setNewSessionMediaFileImporterPresented(false);
}

void MainViewModel::presentNewSessionMediaFileImporter()
{
    m_mediaImportExport->forgetChooserPurpose();
    setNewSessionMediaFileImporterPresented(true);
}

void MainViewModel::dismissNewSessionSheet()
{
    setNewSessionMediaFileImporterPresented(false);
    m_isNewSessionSheetPresented = false;
    m_selectedMediaFileURL.reset();
    emit newSessionSheetChanged();
}

void MainViewModel::relinkOrReimportMedia(const QUrl &fileURL)
{
    setMediaFileImporterPresented(false);
    setNewSessionMediaFileImporterPresented(false);
    if (m_mediaImportExport->takeChosenMediaFile(fileURL))
        return;
    m_selectedMediaFileURL = fileURL;
    if (m_newSessionName.isEmpty() || m_newSessionName == sessionTitleDateText(m_services.clock->now()))
        m_newSessionName = QFileInfo(fileURL.toLocalFile()).completeBaseName();
    emit newSessionSheetChanged();
}

std::optional<QString> MainViewModel::selectedMediaFileName() const
{
    if (!m_selectedMediaFileURL)
        return std::nullopt;
    return QFileInfo(m_selectedMediaFileURL->toLocalFile()).fileName();
}

void MainViewModel::restoreArchivedSessionFamily(const QUuid &sourceSessionID,
                                                 std::function<void(const SessionChangeResult &)> done)
{
    changeArchive(sourceSessionID, false, std::move(done));
}

void MainViewModel::deleteArchivedSessionFamily(const QUuid &sourceSessionID,
                                                std::function<void(const SessionChangeResult &)> done)
{
    deleteSessions(sourceSessionID, std::move(done));
}

} // namespace voxlane
