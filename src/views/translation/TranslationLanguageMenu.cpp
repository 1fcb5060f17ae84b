/*
 * Turns a flat list of languages into menu rows, split into preferred and other ones by the menu
 * model's helpers, and reports a chosen row through one stored callback.
 */
#include "TranslationLanguageMenu.h"

#include "viewmodel/TranslationLanguageMenuModel.h"
#include "views/toolkit/PhosphorIconStore.h"

#include <QApplication>
#include <QPalette>

namespace voxlane {

TranslationLanguageMenu::TranslationLanguageMenu(QWidget *parent) : QMenu(parent) {}

void TranslationLanguageMenu::setLanguages(const QList<TranslationLanguage> &languages, const QString &selectedCode)
{
    clear();
    for (const TranslationLanguage &language : translation_language_menu::preferredLanguages(languages))
        addRow(*this, language, selectedCode);
    // Without other languages the menu ends here, so there is no divider or empty submenu.
    const QList<TranslationLanguage> others = translation_language_menu::otherLanguages(languages);
    if (others.isEmpty())
        return;
    addSeparator();
    QMenu *more = addMenu(QStringLiteral("その他"));
    for (const TranslationLanguage &language : others)
        addRow(*more, language, selectedCode);
}

void TranslationLanguageMenu::addRow(QMenu &menu, const TranslationLanguage &language, const QString &selectedCode)
{
    QAction *action = menu.addAction(language.name);
    if (translation_language_menu::isSelected(language, selectedCode)) {
        const QColor color = palette().color(QPalette::WindowText);
        action->setIcon(QIcon(PhosphorIconStore::shared()
                                  .image(PhosphorIcon::check, PhosphorIconWeight::regular)
                                  .pixmap(16, color, devicePixelRatioF())));
        // Set on the selected row only; other rows keep invalid data, which reads as false.
        action->setData(true); // the checked row
    }
    // The language is captured by value because the list is not kept. `m_select` is read when a
    // row is chosen, so it may be set before or after the rows are built.
    connect(action, &QAction::triggered, this, [this, language] {
        if (m_select)
            m_select(language.code, language.name);
    });
}

} // namespace voxlane
