#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace voxlane {

class CaptionSegmentedPicker;
class MainViewModel;
class PhosphorIconLabel;

// The content of the new-session sheet: "新しいセッション", the name field, the session type
// ("リアルタイム音声認識" or "動画・音声ファイル"), for a file session the file button and its
// notes, and "キャンセル" / "作成". Everything it shows lives in the view model; Return in the
// name field creates whatever the state of "作成", Esc (the sheet's rejection) cancels.
class NewSessionSheet : public QWidget
{
    Q_OBJECT

public:
    explicit NewSessionSheet(MainViewModel &viewModel, QWidget *parent = nullptr);

    QLineEdit *nameField() const { return m_name; }
    CaptionSegmentedPicker *typePicker() const { return m_type; }
    QWidget *mediaSection() const { return m_mediaSection; }
    QPushButton *fileButton() const { return m_fileButton; }
    QLabel *signInNote() const { return m_signInNote; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *createButton() const { return m_create; }

    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool m_nameEdited = false; // the user has typed in the name field
    MainViewModel &m_viewModel;
    QLineEdit *m_name;
    CaptionSegmentedPicker *m_type;
    QWidget *m_mediaSection;
    QPushButton *m_fileButton;
    QLabel *m_signInNote;
    QPushButton *m_cancel;
    QPushButton *m_create;
};

} // namespace voxlane
