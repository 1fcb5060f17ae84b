#pragma once

#include "dictionary/UserDictionaryWord.h"

#include <QAbstractTableModel>
#include <QList>

namespace voxlane {

// The rows of the word manager's list: a checkbox for the enabled state, the written form and the
// reading. setWords moves, inserts and removes rows to reach the new list (never a reset), so
// the selection and the scroll position survive each change. Ticking a checkbox changes nothing
// here: it asks through `enabledToggleRequested`, and the row keeps showing the stored state
// until the new words arrive. Main thread.
class UserDictionaryWordListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { EnabledColumn, WrittenColumn, SpokenColumn, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    void setWords(const QList<UserDictionaryWord> &words);
    const QList<UserDictionaryWord> &words() const { return m_words; }
    int rowOf(const QUuid &id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    void enabledToggleRequested(const QUuid &id, bool isEnabled);

private:
    QList<UserDictionaryWord> m_words;
};

} // namespace voxlane
