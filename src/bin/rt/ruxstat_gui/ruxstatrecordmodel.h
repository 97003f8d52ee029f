// Base of the sources and clients models: a table over the model's own
// copy of the poller's records, brought up to date on every change signal
// with row signals for what changed instead of a reset, so that the views
// keep their selection, current cell and scroll position: when the records
// whose bytes differ are adjacent (or none), few runs of rows come and go
// and the records that stay keep their order, rows removed and inserted by
// key and one dataChanged; otherwise one layout change for all of it. The
// model is never reset by an update. Around those signals it tells a sort
// proxy over it
// (RuxstatSortProxy) what the update did, so that the proxy need not sort
// every row again.
#ifndef RUXSTATRECORDMODEL_H
#define RUXSTATRECORDMODEL_H

#include <QAbstractTableModel>
#include <QByteArray>
#include <QHash>
#include <QVariant>
#include <QtGlobal>
#include <algorithm>
#include <new>
#include <string.h>
#include <type_traits>
#include <utility>
#include <vector>

#include "ZQ_DrawingShort.h"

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
        // New places of the records that stayed but stand elsewhere among
        // the others than before (increasing); a proxy must place them
        // again even when their values did not change.
        std::vector<int> moved;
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
    // What a model answers from inside Qt's frames (a table's paint, a
    // sort), which run no cleanup: an answer that memory cut short is
    // nothing, counted as a drawing cut short, so that the view draws it
    // again later and a print of the window is refused.
    template <typename Answer>
    static QVariant answerOrNothing(Answer answer) noexcept
    {
        try {
            return answer();
        } catch (const std::bad_alloc &) {
            ZQ_note_drawing_short();
            return QVariant();
        }
    }

    // Replaces rows with next. key gives a record's identity (its bytes may
    // stay in the record: keys are used only while rows and next are as
    // they came); columnsOf tells which columns' values differ between two
    // records of the same identity (bit c for column c).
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
    // Keys in the same order may still hide namesakes that changed places
    // (two sources of one name swapped in the server's list): a record
    // whose bytes stayed but that stands at another place of its name is
    // matched as one that moved, not as two records that changed values.
    if constexpr (std::is_trivially_copyable<Rec>::value) {
        std::vector<std::pair<uint, int>> was, now;
        for (int i = 0; sameKeys && i < n0; i++)
            if (memcmp(&rows[(size_t)i], &next[(size_t)i], sizeof(Rec)) != 0) {
                was.push_back({qHashBits(&rows[(size_t)i], sizeof(Rec)), i});
                now.push_back({qHashBits(&next[(size_t)i], sizeof(Rec)), i});
            }
        if (sameKeys && was.size() >= 2) {
            std::sort(was.begin(), was.end());
            std::sort(now.begin(), now.end());
            for (size_t x = 0, y = 0; sameKeys && x < was.size() && y < now.size();) {
                if (was[x].first != now[y].first) {
                    (was[x].first < now[y].first ? x : y)++;
                    continue;
                }
                // Records that only share the hash are few: a look at a few.
                for (size_t z = y; z < now.size() && z < y + 64 && now[z].first == was[x].first; z++)
                    if (memcmp(&rows[(size_t)was[x].second], &next[(size_t)now[z].second], sizeof(Rec)) == 0) sameKeys = false;
                x++;
            }
        }
    }
    // Where each old record is in next (-1: gone), which of next's were
    // there before, and which of those stand elsewhere among the others
    // than they stood (moved); only worked out when the keys differ.
    std::vector<int> oldToNew;
    std::vector<char> keptNew;
    std::vector<int> moved;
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
        std::vector<int> newSlot((size_t)n1, -1), sameNext((size_t)n1, -1);
        auto find = [&](const Key &k) {
            size_t s = qHash(k) & mask;
            while (slotFirst[s] >= 0 && newKeys[(size_t)slotFirst[s]] != k) s = (s + 1) & mask;
            return s;
        };
        for (int j = n1 - 1; j >= 0; j--) {
            size_t s = find(newKeys[(size_t)j]);
            sameNext[(size_t)j] = slotFirst[s];
            slotFirst[s] = j;
            slotNew[s]++;
            newSlot[(size_t)j] = (int)s;
        }
        std::vector<int> oldSlot((size_t)n0, -1);
        for (int i = 0; i < n0; i++) {
            size_t s = find(key(rows[(size_t)i]));
            if (slotFirst[s] < 0) continue;
            oldSlot[(size_t)i] = (int)s;
            slotOld[s]++;
        }
        // A record whose key is the only one of its kind on both sides is
        // itself, wherever it stands.
        oldToNew.assign((size_t)n0, -1);
        keptNew.assign((size_t)n1, 0);
        // Pairs the records of olds and news whose bytes are the same, in
        // order among equal ones: a hash of each record's bytes, sorted.
        // Records that are not plain bytes are left to the pairing in order.
        std::vector<std::pair<uint, int>> hashedOld, hashedNew;
        auto pairUnchanged = [&](const std::vector<int> &olds, const std::vector<int> &news) {
            if constexpr (std::is_trivially_copyable<Rec>::value) {
                auto hashed = [](const std::vector<int> &at, const std::vector<Rec> &recs, std::vector<std::pair<uint, int>> &out) {
                    out.clear();
                    out.reserve(at.size());
                    for (int p : at) out.push_back({qHashBits(&recs[(size_t)p], sizeof(Rec)), p});
                    std::sort(out.begin(), out.end());
                };
                hashed(olds, rows, hashedOld);
                hashed(news, next, hashedNew);
                // Within a run of one hash, each old record takes the first
                // new one of the same bytes not yet taken (hashes can meet;
                // a run of many that only share the hash is looked through
                // a few at a time).
                size_t x = 0, y = 0;
                while (x < hashedOld.size() && y < hashedNew.size()) {
                    const uint h = hashedOld[x].first;
                    if (h != hashedNew[y].first) {
                        (h < hashedNew[y].first ? x : y)++;
                        continue;
                    }
                    size_t xEnd = x, yEnd = y;
                    while (xEnd < hashedOld.size() && hashedOld[xEnd].first == h) xEnd++;
                    while (yEnd < hashedNew.size() && hashedNew[yEnd].first == h) yEnd++;
                    size_t firstFree = y;
                    for (; x < xEnd; x++) {
                        const int i = hashedOld[x].second;
                        while (firstFree < yEnd && keptNew[(size_t)hashedNew[firstFree].second]) firstFree++;
                        for (size_t z = firstFree; z < yEnd && z < firstFree + 64; z++) {
                            const int j = hashedNew[z].second;
                            if (keptNew[(size_t)j] || oldSlot[(size_t)i] != newSlot[(size_t)j] ||
                                memcmp(&rows[(size_t)i], &next[(size_t)j], sizeof(Rec)) != 0)
                                continue;
                            oldToNew[(size_t)i] = j;
                            keptNew[(size_t)j] = 1;
                            break;
                        }
                    }
                    y = yEnd;
                }
            } else {
                Q_UNUSED(olds);
                Q_UNUSED(news);
            }
        };
        // Records of a shared key whose bytes stayed are themselves,
        // wherever they stand now: matching only runs of keys paired a
        // reversed or shuffled pair of namesakes each with the other (and
        // with them the selection), and two records on either side of a
        // key of its own could not find each other at all.
        {
            std::vector<int> sharedOld, sharedNew;
            for (int i = 0; i < n0; i++) {
                int s = oldSlot[(size_t)i];
                if (s >= 0 && (slotOld[(size_t)s] > 1 || slotNew[(size_t)s] > 1)) sharedOld.push_back(i);
            }
            for (int j = 0; j < n1; j++) {
                int s = newSlot[(size_t)j];
                if (slotOld[(size_t)s] > 0 && (slotOld[(size_t)s] > 1 || slotNew[(size_t)s] > 1)) sharedNew.push_back(j);
            }
            if (!sharedOld.empty() && !sharedNew.empty()) pairUnchanged(sharedOld, sharedNew);
        }
        for (int i = 0; i < n0; i++) {
            int s = oldSlot[(size_t)i];
            if (s >= 0 && slotOld[(size_t)s] == 1 && slotNew[(size_t)s] == 1) {
                oldToNew[(size_t)i] = slotFirst[(size_t)s];
                keptNew[(size_t)slotFirst[(size_t)s]] = 1;
            }
        }
        // The most of them that keep their order (a longest increasing run
        // of their new places) stand where they stood; the others moved (a
        // source that went at one place and came back at another in one
        // poll), which is no reason to forget where every other record is.
        std::vector<char> anchor((size_t)n0, 0);
        auto longestInOrder = [&](const std::vector<int> &olds) {
            bool inOrder = true;
            for (size_t u = 1; inOrder && u < olds.size(); u++)
                inOrder = oldToNew[(size_t)olds[u - 1]] < oldToNew[(size_t)olds[u]];
            if (inOrder) {
                std::fill(anchor.begin(), anchor.end(), 0);
                for (int i : olds) anchor[(size_t)i] = 1;
                return;
            }
            std::vector<int> tails, prev(olds.size(), -1);
            for (int u = 0; u < (int)olds.size(); u++) {
                int j = oldToNew[(size_t)olds[(size_t)u]];
                auto at = std::lower_bound(tails.begin(), tails.end(), j,
                                           [&](int t, int v) { return oldToNew[(size_t)olds[(size_t)t]] < v; });
                if (at != tails.begin()) prev[(size_t)u] = *(at - 1);
                if (at == tails.end())
                    tails.push_back(u);
                else
                    *at = u;
            }
            std::fill(anchor.begin(), anchor.end(), 0);
            for (int u = tails.empty() ? -1 : tails.back(); u >= 0; u = prev[(size_t)u]) anchor[(size_t)olds[(size_t)u]] = 1;
        };
        // Records paired so far (keys of their own, bytes that stayed) in
        // their old order: the most of them that keep it are anchors.
        std::vector<int> paired;
        for (int i = 0; i < n0; i++)
            if (oldToNew[(size_t)i] >= 0) paired.push_back(i);
        longestInOrder(paired);
        // Records sharing a key (two sources of one name) are matched
        // between each two records that stand where they stood, as a
        // longest common run of keys; of equally long ones, the one that
        // leaves most values as they were (a source that stays mostly
        // keeps its values). So one of them going is a removal of that
        // one, wherever it stood, not a reordering of the others.
        std::vector<int> gapOld, gapNew;
        std::vector<int> score;
        // Per key: its next new record not yet passed, for pairing in order
        // where weighing is too dear. Gaps come in the order of next, so a
        // record passed in one gap is of no use to a later one, and every
        // chain is walked once in all.
        std::vector<int> gapCursor(slotFirst);
        // Pairings weighed in all, over every gap: a poll of many gaps
        // each full of one key's records costs no more than one such gap.
        long long budget = 1 << 20;
        auto matchGap = [&](int oldFrom, int oldTo, int newFrom, int newTo) {
            gapOld.clear();
            gapNew.clear();
            for (int i = oldFrom; i < oldTo; i++)
                if (oldToNew[(size_t)i] < 0 && oldSlot[(size_t)i] >= 0) gapOld.push_back(i);
            for (int j = newFrom; j < newTo; j++)
                if (!keptNew[(size_t)j] && slotOld[(size_t)newSlot[(size_t)j]] > 0) gapNew.push_back(j);
            int a = (int)gapOld.size(), b = (int)gapNew.size();
            if (a == 0 || b == 0) return;
            auto take = [&](int i, int j) {
                oldToNew[(size_t)i] = j;
                keptNew[(size_t)j] = 1;
            };
            // Records at either end that stayed as they were are paired
            // first (no pairing weighs more), so that a gap where nothing
            // changed costs no weighing at all.
            int lo = 0, hiOld = a, hiNew = b;
            auto same = [&](int x, int y) {
                int i = gapOld[(size_t)x], j = gapNew[(size_t)y];
                return oldSlot[(size_t)i] == newSlot[(size_t)j] && columnsOf(rows[(size_t)i], next[(size_t)j]) == 0;
            };
            while (lo < hiOld && lo < hiNew && same(lo, lo)) {
                take(gapOld[(size_t)lo], gapNew[(size_t)lo]);
                lo++;
            }
            while (hiOld > lo && hiNew > lo && same(hiOld - 1, hiNew - 1)) {
                take(gapOld[(size_t)hiOld - 1], gapNew[(size_t)hiNew - 1]);
                hiOld--;
                hiNew--;
            }
            gapOld.erase(gapOld.begin() + hiOld, gapOld.end());
            gapOld.erase(gapOld.begin(), gapOld.begin() + lo);
            gapNew.erase(gapNew.begin() + hiNew, gapNew.end());
            gapNew.erase(gapNew.begin(), gapNew.begin() + lo);
            a = (int)gapOld.size();
            b = (int)gapNew.size();
            if (a == 0 || b == 0) return;
            if ((long long)a * b > budget) {
                // Too many to weigh every pairing: each name's records
                // (those whose bytes stayed have found themselves already)
                // pair in order. (Each old record taking the next of its
                // name after the last pairing made one far pairing push
                // every later record past its own partner onto its
                // namesake's.)
                for (int i : gapOld) {
                    if (oldToNew[(size_t)i] >= 0) continue;
                    int &j = gapCursor[(size_t)oldSlot[(size_t)i]];
                    while (j >= 0 && (j < newFrom || keptNew[(size_t)j])) j = sameNext[(size_t)j];
                    if (j < 0 || j >= newTo) continue;
                    take(i, j);
                    j = sameNext[(size_t)j];
                }
                return;
            }
            budget -= (long long)a * b;
            score.assign((size_t)(a + 1) * (b + 1), 0);
            auto at = [&](int x, int y) -> int & { return score[(size_t)x * (b + 1) + y]; };
            auto weight = [&](int x, int y) {
                int i = gapOld[(size_t)x], j = gapNew[(size_t)y];
                if (oldSlot[(size_t)i] != newSlot[(size_t)j]) return -1;
                // A pairing more outweighs all the values a gap can keep
                // (at most 1,024 pairings of 64 values each), so that the
                // run is the longest first and keeps most values second.
                return (1 << 17) + 64 - (int)qPopulationCount(columnsOf(rows[(size_t)i], next[(size_t)j]));
            };
            for (int x = a - 1; x >= 0; x--)
                for (int y = b - 1; y >= 0; y--) {
                    int best = qMax(at(x + 1, y), at(x, y + 1));
                    int w = weight(x, y);
                    if (w >= 0) best = qMax(best, at(x + 1, y + 1) + w);
                    at(x, y) = best;
                }
            for (int x = 0, y = 0; x < a && y < b;) {
                int w = weight(x, y);
                if (w >= 0 && at(x, y) == at(x + 1, y + 1) + w) {
                    take(gapOld[(size_t)x], gapNew[(size_t)y]);
                    x++;
                    y++;
                } else if (at(x, y) == at(x + 1, y)) {
                    x++;
                } else {
                    y++;
                }
            }
        };
        int lastOld = -1, lastNew = -1;
        for (int i = 0; i <= n0; i++) {
            if (i < n0 && !anchor[(size_t)i]) continue;
            int j = i < n0 ? oldToNew[(size_t)i] : n1;
            matchGap(lastOld + 1, i, lastNew + 1, j);
            lastOld = i;
            lastNew = j;
        }
        // Records of a shared key left over on both sides went at one
        // place and came at another (or the records around them did):
        // they are taken in order, as records that moved.
        {
            std::vector<int> cursor(tableSize, -1);
            for (size_t t = 0; t < tableSize; t++) cursor[t] = slotFirst[t];
            for (int i = 0; i < n0; i++) {
                int t = oldSlot[(size_t)i];
                if (oldToNew[(size_t)i] >= 0 || t < 0) continue;
                int &j = cursor[(size_t)t];
                while (j >= 0 && keptNew[(size_t)j]) j = sameNext[(size_t)j];
                if (j < 0) continue;
                oldToNew[(size_t)i] = j;
                keptNew[(size_t)j] = 1;
                j = sameNext[(size_t)j];
            }
        }
        // Of all the records that stayed, those outside a longest run in
        // the same order moved.
        std::vector<int> stayed;
        for (int i = 0; i < n0; i++)
            if (oldToNew[(size_t)i] >= 0) stayed.push_back(i);
        longestInOrder(stayed);
        for (int i : stayed)
            if (!anchor[(size_t)i]) moved.push_back(oldToNew[(size_t)i]);
        std::sort(moved.begin(), moved.end());
    }
    // Kept records whose bytes differ, by their places in next, and the
    // columns that differ.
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
    std::sort(changed.begin(), changed.end());
    for (int j = 0; !sameKeys && j < n1; j++)
        if (!keptNew[(size_t)j]) changedColumns[(size_t)j] = ~0u;
    m_change = Change();
    if (!sameKeys) m_change.oldToNew = oldToNew;
    m_change.changedColumns.swap(changedColumns);
    m_change.moved = moved;
    emit recordsAboutToChange();

    // Runs of rows that go and of rows that come: each costs a sorting
    // proxy over this model and the views a pass over all rows, where
    // sorting them all afresh costs about log2(rows) passes.
    int runs = 0;
    for (int i = 0; !sameKeys && i < n0; i++) runs += oldToNew[(size_t)i] < 0 && (i == 0 || oldToNew[(size_t)i - 1] >= 0);
    for (int j = 0; !sameKeys && j < n1; j++) runs += !keptNew[(size_t)j] && (j == 0 || keptNew[(size_t)j - 1]);
    bool manyRuns = runs > 1 && (1 << qMin(runs, 30)) > qMax(n0, n1);
    bool changedApart = !changed.empty() && changed.back() - changed.front() + 1 != (int)changed.size();
    if (changedApart || manyRuns || !moved.empty()) {
        // A sorting proxy re-places the rows of a dataChanged by a binary
        // search among the other rows, which holds only while those are all
        // still in their sorted places; with changed rows apart from each
        // other they are not. Rows that moved cannot be told as rows
        // removed and inserted without losing what the views hold of them.
        // One layout change for everything makes a proxy sort all rows
        // afresh, once. Persistent indexes follow their records; those of
        // records that went become invalid.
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
