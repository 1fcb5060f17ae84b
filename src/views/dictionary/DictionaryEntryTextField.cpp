#include "DictionaryEntryTextField.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace voxlane {

DictionaryEntryTextField::DictionaryEntryTextField(const QString &placeholder, int focusRequest, QWidget *parent)
    : QLineEdit(parent), m_handledFocusRequest(focusRequest)
{
    setPlaceholderText(placeholder);
    setClearButtonEnabled(false);
    // Typing reports textEdited before textChanged. A change with no textEdited before it that the
    // owner did not make is assistive technology's "set text" (Qt's accessible line edit replaces
    // the whole text with setText): it is reported as an edit too.
    connect(this, &QLineEdit::textEdited, this, [this] { m_editReported = true; });
    connect(this, &QLineEdit::textChanged, this, [this](const QString &text) {
        const bool reported = std::exchange(m_editReported, false);
        if (reported || m_showingOwnText)
            return;
        emit textEdited(text);
        m_editReported = false;
    });
}

void DictionaryEntryTextField::setBoundText(const QString &text)
{
    if (hasFocus())
        return; // the user's own text is never overwritten while editing
    showText(text);
}

void DictionaryEntryTextField::showText(const QString &text)
{
    if (this->text() == text)
        return;
    m_showingOwnText = true;
    setText(text);
    m_showingOwnText = false;
}

void DictionaryEntryTextField::setFocusRequest(int focusRequest)
{
    if (focusRequest == m_handledFocusRequest)
        return;
    m_handledFocusRequest = focusRequest;
    // On a later turn, so that a request made while handling Enter follows the end of editing.
    QPointer<DictionaryEntryTextField> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->window())
            self->setFocus(Qt::OtherFocusReason);
    });
}

void DictionaryEntryTextField::setReadingSuggestion(std::function<std::optional<QString>()> suggestion)
{
    m_readingSuggestion = std::move(suggestion);
}

void DictionaryEntryTextField::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    if (m_isComposing)
        return; // the Enter belongs to the input method, which commits its conversion
    m_isSubmitting = true;
    clearFocus(); // ends editing: the field's text is the entry's text from here on
    m_isSubmitting = false;
    emit submitted();
}

void DictionaryEntryTextField::inputMethodEvent(QInputMethodEvent *event)
{
    QLineEdit::inputMethodEvent(event);
    m_isComposing = !event->preeditString().isEmpty();
}

void DictionaryEntryTextField::focusInEvent(QFocusEvent *event)
{
    willFocus();
    QLineEdit::focusInEvent(event);
}

void DictionaryEntryTextField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    m_isComposing = false;
}

void DictionaryEntryTextField::mousePressEvent(QMouseEvent *event)
{
    if (hasFocus())
        willFocus(); // a click into the focused field asks again
    QLineEdit::mousePressEvent(event);
}

void DictionaryEntryTextField::willFocus()
{
    if (!text().trimmed().isEmpty() || !m_readingSuggestion)
        return;
    const std::optional<QString> suggestion = m_readingSuggestion();
    if (!suggestion)
        return;
    setText(*suggestion); // reported as an edit
    // After the focus change (and the click that caused it) has placed the cursor.
    QPointer<DictionaryEntryTextField> self(this);
    const QString filled = *suggestion;
    QTimer::singleShot(0, this, [self, filled] {
        if (!self || !self->hasFocus())
            return;
        if (self->text().trimmed().isEmpty())
            self->setText(filled); // reported as an edit
        self->selectAll();
    });
}

} // namespace voxlane
