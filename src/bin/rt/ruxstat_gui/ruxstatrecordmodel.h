// Base of the sources and clients models: a table over the model's own
// copy of the poller's records, brought up to date on every change signal
// with row signals for what changed (rows removed and inserted by key, then
// dataChanged when the records whose bytes differ are adjacent, a layout
// change when they are not) instead of a reset, so that the views keep
// their selection and scroll position.
#ifndef RUXSTATRECORDMODEL_H
#define RUXSTATRECORDMODEL_H

#include <QAbstractTableModel>
#include <QByteArray>
#include <QHash>
#include <string.h>
#include <vector>

class RuxstatRecordModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit RuxstatRecordModel(QObject *parent = nullptr) : QAbstractTableModel(parent) {}

  protected:
    // Replaces rows with next. key gives a record's identity. Kept records
    // whose order changed (which a server does not do) fall back to a reset.
    template <typename Rec, typename KeyFn> void syncRows(std::vector<Rec> &rows, std::vector<Rec> &next, KeyFn key);

  private:
    // Takes next as the rows, where the rows listed in changed (increasing)
    // differ, and tells the views: a dataChanged for one run of adjacent
    // rows, a layout change for more.
    template <typename Rec>
    void swapChanged(std::vector<Rec> &rows, std::vector<Rec> &next, const std::vector<int> &changed);
};

template <typename Rec, typename KeyFn>
void RuxstatRecordModel::syncRows(std::vector<Rec> &rows, std::vector<Rec> &next, KeyFn key)
{
    const int n0 = (int)rows.size(), n1 = (int)next.size();
    std::vector<int> changed;
    bool sameKeys = n0 == n1;
    for (int i = 0; sameKeys && i < n0; i++) sameKeys = key(rows[i]) == key(next[i]);
    if (!sameKeys) {
        // A record's identity: its key and how many records before it had
        // the same key.
        QHash<QByteArray, int> newIndex;
        newIndex.reserve(n1);
        QHash<QByteArray, int> seen;
        auto identity = [&](const Rec &r) {
            QByteArray k = key(r);
            int n = seen[k]++;
            if (n > 0) k += '\0' + QByteArray::number(n);
            return k;
        };
        for (int j = 0; j < n1; j++) newIndex.insert(identity(next[j]), j);
        seen.clear();
        std::vector<int> oldToNew(n0);
        std::vector<char> keptNew(n1, 0);
        int last = -1;
        bool ordered = true;
        for (int i = 0; i < n0; i++) {
            int j = newIndex.value(identity(rows[i]), -1);
            oldToNew[i] = j;
            if (j >= 0) {
                if (j <= last) ordered = false;
                last = j;
                keptNew[j] = 1;
            }
        }
        if (!ordered) {
            beginResetModel();
            rows.swap(next);
            endResetModel();
            return;
        }
        for (int i = n0 - 1; i >= 0;) {
            if (oldToNew[i] >= 0) {
                i--;
                continue;
            }
            int end = i;
            while (i >= 0 && oldToNew[i] < 0) i--;
            beginRemoveRows(QModelIndex(), i + 1, end);
            rows.erase(rows.begin() + (i + 1), rows.begin() + (end + 1));
            endRemoveRows();
        }
        // rows now holds the kept records (as they were) in their new order;
        // inserting the new ones at their places in increasing order makes
        // it line up with next.
        for (int j = 0; j < n1;) {
            if (keptNew[j]) {
                j++;
                continue;
            }
            int first = j;
            while (j < n1 && !keptNew[j]) j++;
            beginInsertRows(QModelIndex(), first, j - 1);
            rows.insert(rows.begin() + first, next.begin() + first, next.begin() + j);
            endInsertRows();
        }
        for (int j = 0; j < n1; j++)
            if (keptNew[j] && memcmp(&rows[j], &next[j], sizeof(Rec)) != 0) changed.push_back(j);
    } else {
        for (int j = 0; j < n1; j++)
            if (memcmp(&rows[j], &next[j], sizeof(Rec)) != 0) changed.push_back(j);
    }
    swapChanged(rows, next, changed);
}

template <typename Rec>
void RuxstatRecordModel::swapChanged(std::vector<Rec> &rows, std::vector<Rec> &next, const std::vector<int> &changed)
{
    if (changed.empty() || changed.back() - changed.front() + 1 == (int)changed.size()) {
        rows.swap(next);
        if (!changed.empty())
            emit dataChanged(index(changed.front(), 0), index(changed.back(), columnCount() - 1));
        return;
    }
    // The proxy re-places the rows of a dataChanged by a binary search among
    // the other rows, which holds only while those are all still in their
    // sorted places; with changed rows apart from each other they are not.
    // A layout change makes it sort every row afresh, once. The records keep
    // their rows, so no persistent index moves here; the proxy carries its
    // own (the views' selections) across its new order.
    emit layoutAboutToBeChanged();
    rows.swap(next);
    emit layoutChanged();
}

#endif
