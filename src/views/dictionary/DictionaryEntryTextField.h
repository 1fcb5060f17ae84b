#pragma once

#include <QLineEdit>

#include <functional>
#include <optional>

namespace voxlane {

// The one-line entry of a written form or a reading in the word manager and the quick word
// registration. Beyond a plain line edit:
// - Enter (with or without a modifier) ends editing, takes the focus out of the field and then
//   reports `submitted`; never while an input method still composes text, when the Enter only
//   commits the conversion.
// - The owner moves the keyboard focus into the field by raising its focus counter: every new
//   value asks once; the value the field is made with never does.
// - Just before it takes the focus (and on every click), an empty field (white space counts as
//   empty) asks its reading suggestion and, given one, fills it in fully selected, so that typing
//   replaces it.
// - A text set by the owner while the user is typing is not shown; the field's own text wins
//   when the editing ends.
// `textEdited` reports every change of the text that the user (or the suggestion) makes, by
// typing or through assistive technology's "set text", and none the owner makes with
// setBoundText or showText; the text being composed by an input method is not part of the text
// until it is committed.
class DictionaryEntryTextField : public QLineEdit
{
    Q_OBJECT

public:
    explicit DictionaryEntryTextField(const QString &placeholder, int focusRequest = 0, QWidget *parent = nullptr);

    // The owner's text: shown unless the user is editing the field.
    void setBoundText(const QString &text);
    // The owner's text, shown even while the user is editing (a loaded word, a cleared form).
    void showText(const QString &text);
    void setFocusRequest(int focusRequest);
    int handledFocusRequest() const { return m_handledFocusRequest; }
    void setReadingSuggestion(std::function<std::optional<QString>()> suggestion);
    bool isComposing() const { return m_isComposing; }

signals:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void willFocus();

    int m_handledFocusRequest;
    std::function<std::optional<QString>()> m_readingSuggestion;
    bool m_isComposing = false;
    bool m_isSubmitting = false;
    bool m_editReported = false;  // the change under way was reported as textEdited already
    bool m_showingOwnText = false; // the owner's text is being shown
};

} // namespace voxlane
