#pragma once

#include <QWidget>

namespace voxlane {

// The word-registration window "user-dictionary" ("単語登録"): opens at 820 × 620 and never drops
// below 720 × 520. Its content is set by the dictionary views; it lies in a host widget of its own,
// around which the shell puts the sign-in gate.
class UserDictionaryWindow : public QWidget
{
    Q_OBJECT

public:
    explicit UserDictionaryWindow(QWidget *parent = nullptr);
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }
    QWidget *contentHost() const { return m_contentHost; }

private:
    QWidget *m_contentHost;
    QWidget *m_content = nullptr;
};

} // namespace voxlane
