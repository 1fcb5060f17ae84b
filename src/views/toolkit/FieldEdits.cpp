/*
 * Separates the program's own writes to a line edit from edits by raising a property on the field
 * that the change handler checks.
 */
#include "FieldEdits.h"

#include <QLineEdit>

namespace voxlane {

namespace {

// Set on the field while the program replaces its text.
constexpr char kShowingProgramText[] = "voxlaneShowingProgramText";

} // namespace

void followFieldEdits(QLineEdit *field, QObject *context, std::function<void(const QString &)> edited)
{
    QObject::connect(field, &QLineEdit::textChanged, context, [field, edited = std::move(edited)](const QString &text) {
        if (!field->property(kShowingProgramText).toBool())
            edited(text);
    });
}

void showFieldText(QLineEdit *field, const QString &text)
{
    if (field->text() == text)
        return;
    // setText emits textChanged before it returns, so the flag must be up before it and down
    // after.
    field->setProperty(kShowingProgramText, true);
    field->setText(text);
    field->setProperty(kShowingProgramText, false);
}

} // namespace voxlane
