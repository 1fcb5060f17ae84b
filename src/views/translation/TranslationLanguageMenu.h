#pragma once

#include "backend/TranslationLanguage.h"

#include <QMenu>

#include <functional>

namespace voxlane {

// The menu from which a translation target is chosen (the formal translation wizard, and the
// real-time target of the transcript toolbar): the preferred languages first, the others in the
// submenu "その他" after a divider, the current choice with a checkmark. Choosing a row hands its
// code and name, as listed, to the action. Rebuilt from the list on every call to setLanguages.
class TranslationLanguageMenu : public QMenu
{
    Q_OBJECT

public:
    using SelectAction = std::function<void(const QString &code, const QString &name)>;

    explicit TranslationLanguageMenu(QWidget *parent = nullptr);

    void setLanguages(const QList<TranslationLanguage> &languages, const QString &selectedCode);
    void setSelectAction(SelectAction action) { m_select = std::move(action); }

private:
    void addRow(QMenu &menu, const TranslationLanguage &language, const QString &selectedCode);

    SelectAction m_select;
};

} // namespace voxlane
