#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QPlainTextEdit;
class QPushButton;

namespace voxlane {

// One licence row of the about tab: a full-width button with the title and a chevron; pressing it
// shows or hides the licence text below, read from the program's resources each time it opens
// ("ライセンス情報を読み込めませんでした。" when the file is missing or not UTF-8).
class OpenSourceLicenseDisclosure : public QWidget
{
    Q_OBJECT

public:
    OpenSourceLicenseDisclosure(QString title, QString resourceName, std::optional<QString> resourceExtension,
                                std::optional<QString> subdirectory, QWidget *parent = nullptr);

    // The text of the resource below `resourceRoot` (":" for the program's resources).
    QString licenseText() const;
    bool isExpanded() const { return m_isExpanded; }
    void setExpanded(bool expanded);
    QPushButton *toggleButton() const { return m_button; }
    QPlainTextEdit *textArea() const { return m_text; }

    // The folder the resources are read from; tests point it at a temporary folder.
    static QString &resourceRoot();

private:
    QString m_title;
    QString m_resourceName;
    std::optional<QString> m_resourceExtension;
    std::optional<QString> m_subdirectory;
    bool m_isExpanded = false;
    QPushButton *m_button;
    class Chevron;
    Chevron *m_chevron;
    QPlainTextEdit *m_text;
};

} // namespace voxlane
