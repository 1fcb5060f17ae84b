/*
 * Turns a list of words into table rows for an item view. setWords brings the rows to a given list
 * step by step and tells the views of each step, and data reads straight from that list. Edits run
 * the other way: setData only emits a request with the word's id, and the visible state changes
 * once a later setWords delivers it.
 */
#include "UserDictionaryWordListModel.h"

#include <QPalette>
#include <QSet>

namespace voxlane {

void UserDictionaryWordListModel::setWords(const QList<UserDictionaryWord> &words)
{
    QSet<QUuid> kept;
    for (const UserDictionaryWord &word : words)
        kept.insert(word.id);
    // From the end, so that removing a row leaves the positions of the rows still to be checked
    // unchanged.
    for (int row = int(m_words.size()) - 1; row >= 0; --row) {
        if (!kept.contains(m_words[row].id)) {
            beginRemoveRows({}, row, row);
            m_words.removeAt(row);
            endRemoveRows();
        }
    }
    // After each pass, rows 0 to row match the new list. Stored A B C against new C A D: B is gone
    // by now, C moves from row 1 to row 0, A is then in place, and D is inserted at row 2.
    for (int row = 0; row < words.size(); ++row) {
        const int found = rowOf(words[row].id);
        if (found == row) {
            if (!(m_words[row] == words[row])) {
                m_words[row] = words[row];
                emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
            }
        } else if (found > row) {
            // The move goes towards the top, so row itself is the position the moved row lands
            // before.
            beginMoveRows({}, found, found, {}, row);
            m_words.move(found, row);
            endMoveRows();
            m_words[row] = words[row];
            emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
        } else {
            beginInsertRows({}, row, row);
            m_words.insert(row, words[row]);
            endInsertRows();
        }
    }
}

int UserDictionaryWordListModel::rowOf(const QUuid &id) const
{
    for (int row = 0; row < m_words.size(); ++row) {
        if (m_words[row].id == id)
            return row;
    }
    return -1;
}

int UserDictionaryWordListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_words.size());
}

int UserDictionaryWordListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant UserDictionaryWordListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_words.size())
        return {};
    const UserDictionaryWord &word = m_words[index.row()];
    switch (index.column()) {
    case EnabledColumn:
        if (role == Qt::CheckStateRole)
            return int(word.isEnabled ? Qt::Checked : Qt::Unchecked);
        // The checkbox cell has no text of its own, so a screen reader gets the word it belongs
        // to.
        if (role == Qt::AccessibleTextRole)
            return word.written;
        break;
    case WrittenColumn:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return word.written;
        break;
    case SpokenColumn:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return word.spoken;
        if (role == Qt::ForegroundRole)
            return QVariant::fromValue(QPalette().brush(QPalette::PlaceholderText)); // the secondary colour
        break;
    default:
        break;
    }
    return {};
}

bool UserDictionaryWordListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.column() != EnabledColumn || role != Qt::CheckStateRole)
        return false;
    // Copied first: a handler may call setWords during the emit, after which the index's row can
    // belong to another word or to none.
    const QUuid id = m_words[index.row()].id;
    const bool isEnabled = value.toInt() == Qt::Checked;
    emit enabledToggleRequested(id, isEnabled);
    // Whatever the answer, the row shows what is stored (the new words arrive through setWords).
    const int row = rowOf(id);
    if (row >= 0)
        emit dataChanged(this->index(row, EnabledColumn), this->index(row, EnabledColumn));
    // False, because nothing was stored here.
    return false;
}

Qt::ItemFlags UserDictionaryWordListModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == EnabledColumn)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

} // namespace voxlane
