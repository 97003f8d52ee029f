// Base of the sources and clients models: a table over the model's own
// copy of the poller's records, brought up to date on every change signal
// with row signals for what changed instead of a reset, so that the views
// keep their selection and scroll position: when the records whose bytes
// differ are adjacent (or none) and few runs of rows come and go, rows
// removed and inserted by key and one dataChanged; otherwise one layout
// change for all of it. Around those signals it tells a sort proxy over it
// (RuxstatSortProxy) what the update did, so that the proxy need not sort
// every row again.
#ifndef RUXSTATRECORDMODEL_H
#define RUXSTATRECORDMODEL_H

#include <QAbstractTableModel>
#include <QByteArray>
#include <QHash>
#include <QtGlobal>
#include <string.h>
#include <vector>

class RuxstatRecordModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit RuxstatRecordModel(QObject *parent = nullptr) : QAbstractTableModel(parent) {}

    // What an update did to the records, for a sort proxy that follows them
    // without asking every row again: valid from recordsAboutToChange()
    // until recordsChanged() returns.
    struct Change {
        // The records were replaced wholesale (the model was reset).
        bool reset = false;
        // Where each old record is now (-1: gone); empty when every record
        // stayed in its place.
        std::vector<int> oldToNew;
        // Per new record: which columns' values may differ from those of
        // the same record before (bit c for column c); all bits for a
        // record that came.
        std::vector<quint32> changedColumns;
    };
    const Change &change() const { return m_change; }

    // Whether the sort value of a column moves for every record at each
    // update, whatever the records hold (a time measured from now).
    virtual bool valuesMoveWithTime(int column) const
    {
        Q_UNUSED(column);
        return false;
    }

  signals:
    // Around every update that changes any record, outside the model's
    // own change signals, which come in between.
    void recordsAboutToChange();
    void recordsChanged();

  protected:
    // Replaces rows with next. key gives a record's identity (its bytes may
    // stay in the record: keys are used only while rows and next are as
    // they came); columnsOf tells which columns' values differ between two
    // records of the same identity (bit c for column c). Kept records whose
    // order changed (which a server does not do) fall back to a reset.
    template <typename Rec, typename KeyFn, typename ColumnsFn>
    void syncRows(std::vector<Rec> &rows, std::vector<Rec> &next, KeyFn key, ColumnsFn columnsOf);

  private:
    Change m_change;
};

template <typename Rec, typename KeyFn, typename ColumnsFn>
void RuxstatRecordModel::syncRows(std::vector<Rec> &rows, std::vector<Rec> &next, KeyFn key, ColumnsFn columnsOf)
{
    const int n0 = (int)rows.size(), n1 = (int)next.size();
    bool sameKeys = n0 == n1;
    for (int i = 0; sameKeys && i < n0; i++) sameKeys = key(rows[i]) == key(next[i]);
    // Where each old record is in next (-1: gone), and which of next's were
    // there before; only worked out when the keys differ.
    std::vector<int> oldToNew;
    std::vector<char> keptNew;
    if (!sameKeys) {
        // The new records' keys go in an open-addressed table of their
        // first places, with the later places of each key chained in order:
        // at 100,000 records a hash of allocated nodes, one per record and
        // per pass, took the GUI thread some 200 ms a poll (and a key
        // allocated per record and pass still some 20 ms).
        using Key = decltype(key(next[0]));
        std::vector<Key> newKeys;
        newKeys.reserve((size_t)n1);
        for (int j = 0; j < n1; j++) newKeys.push_back(key(next[(size_t)j]));
        size_t tableSize = 16;
        while (tableSize < 2 * (size_t)n1) tableSize *= 2;
        const size_t mask = tableSize - 1;
        std::vector<int> slotFirst(tableSize, -1), slotNew(tableSize, 0), slotOld(tableSize, 0);
        std::vector<int> sameNext((size_t)n1, -1);
        auto find = [&](const Key &k) {
            size_t s = qHash(k) & mask;
            while (slotFirst[s] >= 0 && newKeys[(size_t)slotFirst[s]] != k) s = (s + 1) & mask;
            return s;
        };
        for (int j = n1 - 1; j >= 0; j--) {
            size_t s = find(newKeys[(size_t)j]);
            if (slotFirst[s] >= 0) sameNext[(size_t)j] = slotFirst[s];
            slotFirst[s] = j;
            slotNew[s]++;
        }
        std::vector<int> oldSlot((size_t)n0, -1);
        for (int i = 0; i < n0; i++) {
            size_t s = find(key(rows[(size_t)i]));
            if (slotFirst[s] < 0) continue;
            oldSlot[(size_t)i] = (int)s;
            slotOld[s]++;
        }
        // A record whose key is the only one of its kind on both sides is
        // itself. Records sharing a key (two sources of one name) are told
        // apart by the nearest such record before them: between the same
        // two, the k-th old one of a key is the k-th new one. So one of
        // them going is a removal, wherever it stood, not a reordering of
        // the others.
        oldToNew.assign((size_t)n0, -1);
        keptNew.assign((size_t)n1, 0);
        for (int i = 0; i < n0; i++) {
            int s = oldSlot[(size_t)i];
            if (s >= 0 && slotOld[(size_t)s] == 1 && slotNew[(size_t)s] == 1) {
                oldToNew[(size_t)i] = slotFirst[(size_t)s];
                keptNew[(size_t)slotFirst[(size_t)s]] = 1;
            }
        }
        std::vector<int> gapNew((size_t)n1);
        for (int j = 0, anchor = -1; j < n1; j++) {
            gapNew[(size_t)j] = anchor;
            if (keptNew[(size_t)j]) anchor = j;
        }
        std::vector<int> &cursor = slotNew; // per key: its next new record not yet passed
        for (size_t s = 0; s < tableSize; s++) cursor[s] = slotFirst[s];
        for (int i = 0, anchor = -1; i < n0; i++) {
            if (oldToNew[(size_t)i] >= 0) {
                anchor = oldToNew[(size_t)i];
                continue;
            }
            int s = oldSlot[(size_t)i];
            if (s < 0) continue;
            int &j = cursor[(size_t)s];
            while (j >= 0 && (keptNew[(size_t)j] || gapNew[(size_t)j] < anchor)) j = sameNext[(size_t)j];
            if (j >= 0 && gapNew[(size_t)j] == anchor) {
                oldToNew[(size_t)i] = j;
                keptNew[(size_t)j] = 1;
                j = sameNext[(size_t)j];
            }
        }
        bool ordered = true;
        for (int i = 0, last = -1; ordered && i < n0; i++) {
            int j = oldToNew[(size_t)i];
            if (j < 0) continue;
            ordered = j > last;
            last = j;
        }
        if (!ordered) {
            m_change = Change();
            m_change.reset = true;
            emit recordsAboutToChange();
            beginResetModel();
            rows.swap(next);
            endResetModel();
            emit recordsChanged();
            return;
        }
    }
    // Kept records whose bytes differ, by their places in next (increasing,
    // as the kept records keep their order), and the columns that differ.
    std::vector<int> changed;
    std::vector<quint32> changedColumns((size_t)n1, 0);
    for (int i = 0; i < n0; i++) {
        int j = sameKeys ? i : oldToNew[(size_t)i];
        if (j >= 0 && memcmp(&rows[(size_t)i], &next[(size_t)j], sizeof(Rec)) != 0) {
            changed.push_back(j);
            changedColumns[(size_t)j] = columnsOf(rows[(size_t)i], next[(size_t)j]);
        }
    }
    if (sameKeys && changed.empty()) {
        rows.swap(next);
        return;
    }
    for (int j = 0; !sameKeys && j < n1; j++)
        if (!keptNew[(size_t)j]) changedColumns[(size_t)j] = ~0u;
    m_change = Change();
    if (!sameKeys) m_change.oldToNew = oldToNew;
    m_change.changedColumns.swap(changedColumns);
    emit recordsAboutToChange();

    // Runs of rows that go and of rows that come: each costs a sorting
    // proxy over this model and the views a pass over all rows, where
    // sorting them all afresh costs about log2(rows) passes.
    int runs = 0;
    for (int i = 0; !sameKeys && i < n0; i++) runs += oldToNew[(size_t)i] < 0 && (i == 0 || oldToNew[(size_t)i - 1] >= 0);
    for (int j = 0; !sameKeys && j < n1; j++) runs += !keptNew[(size_t)j] && (j == 0 || keptNew[(size_t)j - 1]);
    bool manyRuns = runs > 1 && (1 << qMin(runs, 30)) > qMax(n0, n1);
    bool changedApart = !changed.empty() && changed.back() - changed.front() + 1 != (int)changed.size();
    if (changedApart || manyRuns) {
        // A sorting proxy re-places the rows of a dataChanged by a binary
        // search among the other rows, which holds only while those are all
        // still in their sorted places; with changed rows apart from each
        // other they are not. One layout change for everything makes it
        // sort all rows afresh, once. Persistent indexes follow their
        // records; those of records that went become invalid.
        emit layoutAboutToBeChanged();
        rows.swap(next);
        if (!sameKeys) {
            QModelIndexList from = persistentIndexList(), to;
            for (const QModelIndex &ix : from) {
                int j = ix.row() < n0 ? oldToNew[(size_t)ix.row()] : -1;
                to << (j >= 0 ? index(j, ix.column()) : QModelIndex());
            }
            changePersistentIndexList(from, to);
        }
        emit layoutChanged();
        emit recordsChanged();
        return;
    }

    if (!sameKeys) {
        for (int i = n0 - 1; i >= 0;) {
            if (oldToNew[(size_t)i] >= 0) {
                i--;
                continue;
            }
            int end = i;
            while (i >= 0 && oldToNew[(size_t)i] < 0) i--;
            beginRemoveRows(QModelIndex(), i + 1, end);
            rows.erase(rows.begin() + (i + 1), rows.begin() + (end + 1));
            endRemoveRows();
        }
        // rows now holds the kept records (as they were) in their new order;
        // inserting the new ones at their places in increasing order makes
        // it line up with next.
        for (int j = 0; j < n1;) {
            if (keptNew[(size_t)j]) {
                j++;
                continue;
            }
            int first = j;
            while (j < n1 && !keptNew[(size_t)j]) j++;
            beginInsertRows(QModelIndex(), first, j - 1);
            rows.insert(rows.begin() + first, next.begin() + first, next.begin() + j);
            endInsertRows();
        }
    }
    // The changed rows are one run (or none): a sorting proxy re-places
    // them among rows that are all in order.
    rows.swap(next);
    if (!changed.empty()) emit dataChanged(index(changed.front(), 0), index(changed.back(), columnCount() - 1));
    emit recordsChanged();
}

#endif
