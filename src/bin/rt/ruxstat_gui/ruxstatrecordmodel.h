// Base of the sources and clients models: a table over the model's own
// copy of the poller's records, brought up to date on every change signal
// with row signals for what changed instead of a reset, so that the views
// keep their selection and scroll position: when the records whose bytes
// differ are adjacent (or none) and few runs of rows come and go, rows
// removed and inserted by key and one dataChanged; otherwise one layout
// change for all of it.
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

    // While the rows are sorted afresh after a layout change (during
    // layoutChanged), a number of that change's own, for which no row
    // changes; 0 at any other time.
    unsigned long long layoutSerial() const { return m_layoutSerial; }

  signals:
    // Just before a layout change in which rows come or go (before
    // layoutAboutToBeChanged).
    void rowsAboutToComeAndGo();

  protected:
    // Replaces rows with next. key gives a record's identity (its bytes may
    // stay in the record: keys are used only while rows and next are as
    // they came). Kept records whose order changed (which a server does not
    // do) fall back to a reset.
    template <typename Rec, typename KeyFn> void syncRows(std::vector<Rec> &rows, std::vector<Rec> &next, KeyFn key);

  private:
    unsigned long long m_layoutSerial = 0;
    unsigned long long m_layoutChanges = 0;
};

template <typename Rec, typename KeyFn>
void RuxstatRecordModel::syncRows(std::vector<Rec> &rows, std::vector<Rec> &next, KeyFn key)
{
    const int n0 = (int)rows.size(), n1 = (int)next.size();
    bool sameKeys = n0 == n1;
    for (int i = 0; sameKeys && i < n0; i++) sameKeys = key(rows[i]) == key(next[i]);
    // Where each old record is in next (-1: gone), and which of next's were
    // there before; only worked out when the keys differ.
    std::vector<int> oldToNew;
    std::vector<char> keptNew;
    if (!sameKeys) {
        // A record's identity: its key and how many records before it had
        // the same key; the k-th old record of a key is the k-th new one.
        // The new records' keys go in an open-addressed table of their
        // first places, with the later places of each key chained in order:
        // at 100,000 records a hash of allocated nodes, one per record and
        // per pass, took the GUI thread some 200 ms a poll.
        std::vector<QByteArray> newKeys((size_t)n1);
        for (int j = 0; j < n1; j++) newKeys[(size_t)j] = key(next[(size_t)j]);
        size_t tableSize = 16;
        while (tableSize < 2 * (size_t)n1) tableSize *= 2;
        const size_t mask = tableSize - 1;
        std::vector<int> slotFirst(tableSize, -1), slotNext, sameNext((size_t)n1, -1);
        auto find = [&](const QByteArray &k) {
            size_t s = qHash(k) & mask;
            while (slotFirst[s] >= 0 && newKeys[(size_t)slotFirst[s]] != k) s = (s + 1) & mask;
            return s;
        };
        for (int j = n1 - 1; j >= 0; j--) {
            size_t s = find(newKeys[(size_t)j]);
            if (slotFirst[s] >= 0) sameNext[(size_t)j] = slotFirst[s];
            slotFirst[s] = j;
        }
        slotNext = slotFirst; // the next new record of the key not yet matched
        oldToNew.resize(n0);
        keptNew.assign(n1, 0);
        int last = -1;
        bool ordered = true;
        for (int i = 0; i < n0; i++) {
            size_t s = find(key(rows[(size_t)i]));
            int j = slotFirst[s] >= 0 ? slotNext[s] : -1;
            if (j >= 0) slotNext[s] = sameNext[(size_t)j];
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
    }
    // Kept records whose bytes differ, by their places in next (increasing,
    // as the kept records keep their order).
    std::vector<int> changed;
    for (int i = 0; i < n0; i++) {
        int j = sameKeys ? i : oldToNew[i];
        if (j >= 0 && memcmp(&rows[i], &next[j], sizeof(Rec)) != 0) changed.push_back(j);
    }

    // Runs of rows that go and of rows that come: each costs the proxy and
    // the views a pass over all rows, where sorting them all afresh costs
    // about log2(rows) passes.
    int runs = 0;
    for (int i = 0; !sameKeys && i < n0; i++) runs += oldToNew[i] < 0 && (i == 0 || oldToNew[i - 1] >= 0);
    for (int j = 0; !sameKeys && j < n1; j++) runs += !keptNew[j] && (j == 0 || keptNew[j - 1]);
    bool manyRuns = runs > 1 && (1 << qMin(runs, 30)) > qMax(n0, n1);
    bool changedApart = !changed.empty() && changed.back() - changed.front() + 1 != (int)changed.size();
    if (changedApart || manyRuns) {
        // The proxy re-places the rows of a dataChanged by a binary search
        // among the other rows, which holds only while those are all still
        // in their sorted places; with changed rows apart from each other
        // they are not. One layout change for everything makes it sort all
        // rows afresh, once. The proxy carries its persistent indexes (the
        // views' selections) across through ours, which follow their
        // records here; those of records that went become invalid.
        if (!sameKeys) emit rowsAboutToComeAndGo();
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
        m_layoutSerial = ++m_layoutChanges;
        emit layoutChanged();
        m_layoutSerial = 0;
        return;
    }

    if (!sameKeys) {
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
    }
    // The changed rows are one run (or none): the proxy re-places them among
    // rows that are all in order.
    rows.swap(next);
    if (!changed.empty()) emit dataChanged(index(changed.front(), 0), index(changed.back(), columnCount() - 1));
}

#endif
