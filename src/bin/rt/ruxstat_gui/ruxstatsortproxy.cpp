#include "ruxstatsortproxy.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>

#include "ruxstatrecordmodel.h"

RuxstatSortProxy::RuxstatSortProxy(QObject *parent) : QAbstractProxyModel(parent) {}

void RuxstatSortProxy::setSourceModel(QAbstractItemModel *model)
{
    beginResetModel();
    if (QAbstractItemModel *old = sourceModel()) disconnect(old, nullptr, this, nullptr);
    QAbstractProxyModel::setSourceModel(model);
    m_records = qobject_cast<const RuxstatRecordModel *>(model);
    m_following = false;
    if (model != nullptr) {
        if (m_records != nullptr) {
            connect(m_records, &RuxstatRecordModel::recordsAboutToChange, this, &RuxstatSortProxy::sourceAboutToChange);
            connect(m_records, &RuxstatRecordModel::recordsChanged, this, &RuxstatSortProxy::sourceChanged);
        }
        // Any other change of the model's rows (a model that does not say
        // what changed) is followed by a reset.
        auto about = [this] {
            if (!m_following) beginResetModel();
        };
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, about);
        connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, about);
        connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, about);
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, about);
        connect(model, &QAbstractItemModel::modelReset, this, &RuxstatSortProxy::sourceReset);
        connect(model, &QAbstractItemModel::layoutChanged, this, &RuxstatSortProxy::sourceReset);
        connect(model, &QAbstractItemModel::rowsInserted, this, &RuxstatSortProxy::sourceReset);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &RuxstatSortProxy::sourceReset);
        connect(model, &QAbstractItemModel::dataChanged, this, [this] {
            if (m_following) return;
            beginResetModel();
            sourceReset();
        });
        connect(model, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
        connect(model, &QObject::destroyed, this, [this] {
            beginResetModel();
            m_records = nullptr;
            m_toSource.clear();
            m_fromSource.clear();
            m_keys.clear();
            endResetModel();
        });
    }
    sourceReset();
}

void RuxstatSortProxy::sourceReset()
{
    if (m_following) return;
    m_toSource = freshOrder();
    const int n = (int)m_toSource.size();
    m_fromSource.assign((size_t)n, 0);
    for (int p = 0; p < n; p++) m_fromSource[(size_t)m_toSource[(size_t)p]] = p;
    endResetModel();
}

std::vector<int> RuxstatSortProxy::freshOrder()
{
    rebuildKeys();
    std::vector<int> rows((size_t)(sourceModel() != nullptr ? sourceModel()->rowCount() : 0));
    std::iota(rows.begin(), rows.end(), 0);
    if (m_column >= 0) std::sort(rows.begin(), rows.end(), [this](int a, int b) { return before(a, b); });
    return rows;
}

QModelIndex RuxstatSortProxy::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return QModelIndex();
    return createIndex(row, column);
}

QModelIndex RuxstatSortProxy::parent(const QModelIndex &) const { return QModelIndex(); }

int RuxstatSortProxy::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : (int)m_toSource.size();
}

int RuxstatSortProxy::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || sourceModel() == nullptr ? 0 : sourceModel()->columnCount();
}

QModelIndex RuxstatSortProxy::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!proxyIndex.isValid() || sourceModel() == nullptr || proxyIndex.row() >= (int)m_toSource.size())
        return QModelIndex();
    return sourceModel()->index(m_toSource[(size_t)proxyIndex.row()], proxyIndex.column());
}

QModelIndex RuxstatSortProxy::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid() || sourceIndex.row() >= (int)m_fromSource.size()) return QModelIndex();
    return index(m_fromSource[(size_t)sourceIndex.row()], sourceIndex.column());
}

QVariant RuxstatSortProxy::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Column headers whether or not there are rows.
    if (sourceModel() == nullptr) return QVariant();
    if (orientation == Qt::Vertical) {
        if (section < 0 || section >= (int)m_toSource.size()) return QVariant();
        section = m_toSource[(size_t)section];
    }
    return sourceModel()->headerData(section, orientation, role);
}

RuxstatSortProxy::Key RuxstatSortProxy::keyOf(int sourceRow) const
{
    Key k;
    QVariant v = sourceModel()->data(sourceModel()->index(sourceRow, m_column), Qt::UserRole);
    if (!v.isValid()) return k;
    if (v.userType() == QMetaType::QString) {
        k.kind = Key::Text;
        k.text = v.toString();
    } else {
        // NaN (a CPU or lag the server could not measure) compares neither
        // below nor above any number, which no sort can order by: it sorts
        // as no value, after every number.
        double d = v.toDouble();
        if (std::isnan(d)) return k;
        k.kind = Key::Number;
        k.number = d;
    }
    return k;
}

// Texts as strings, numbers and times numerically (the models' integers
// and floats are exact as doubles); numbers before texts, no value after
// any.
static int compareKeys(const RuxstatSortProxy::Key &a, const RuxstatSortProxy::Key &b)
{
    if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
    if (a.kind == RuxstatSortProxy::Key::Text) return a.text.compare(b.text);
    if (a.kind == RuxstatSortProxy::Key::Number) return a.number < b.number ? -1 : (b.number < a.number ? 1 : 0);
    return 0;
}

// Whether source row a comes before source row b. Descending order
// compares the values the other way round; equal values keep the model's
// order either way.
bool RuxstatSortProxy::before(int a, int b) const
{
    int c = compareKeys(m_keys[(size_t)a], m_keys[(size_t)b]);
    if (m_order == Qt::DescendingOrder) c = -c;
    return c != 0 ? c < 0 : a < b;
}

void RuxstatSortProxy::rebuildKeys()
{
    int n = sourceModel() != nullptr && m_column >= 0 ? sourceModel()->rowCount() : 0;
    m_keys.assign((size_t)n, Key());
    for (int r = 0; r < n; r++) m_keys[(size_t)r] = keyOf(r);
}

void RuxstatSortProxy::sort(int column, Qt::SortOrder order)
{
    if (sourceModel() == nullptr) return;
    if (column >= sourceModel()->columnCount()) column = -1;
    m_column = column < 0 ? -1 : column;
    m_order = order;
    std::vector<int> rows = freshOrder();
    std::vector<int> oldRowOfSource = m_fromSource;
    rearrange(rows, oldRowOfSource);
}

void RuxstatSortProxy::sourceAboutToChange()
{
    m_following = true;
    if (m_records->change().reset) beginResetModel();
}

void RuxstatSortProxy::sourceChanged()
{
    m_following = false;
    const RuxstatRecordModel::Change &change = m_records->change();
    if (change.reset) {
        sourceReset();
        return;
    }
    const int n0 = (int)m_toSource.size(), n1 = m_records->rowCount();
    const std::vector<int> &oldToNew = change.oldToNew;
    auto now = [&](int oldSource) { return oldToNew.empty() ? oldSource : oldToNew[(size_t)oldSource]; };

    // The proxy row each record had (-1: it came).
    std::vector<int> oldRowOfSource((size_t)n1, -1);
    for (int p = 0; p < n0; p++) {
        int j = now(m_toSource[(size_t)p]);
        if (j >= 0) oldRowOfSource[(size_t)j] = p;
    }
    // The sort values carried with their records; those that may have
    // changed are asked again. A record whose value changed, or that came,
    // is out of place; the others keep their order among themselves (their
    // values and the model's order of them are as they were).
    std::vector<char> outOfPlace((size_t)n1, 0);
    size_t outCount = 0;
    // A record that moved among the others in the model's order may stand
    // elsewhere among those of an equal value.
    for (int j : change.moved) {
        outOfPlace[(size_t)j] = 1;
        outCount++;
    }
    if (m_column >= 0) {
        std::vector<Key> keys((size_t)n1);
        for (int i = 0; i < (int)m_keys.size(); i++) {
            int j = now(i);
            if (j >= 0) keys[(size_t)j] = std::move(m_keys[(size_t)i]);
        }
        m_keys.swap(keys);
        bool moving = m_records->valuesMoveWithTime(m_column);
        quint32 bit = 1u << qMin(m_column, 31);
        for (int j = 0; j < n1; j++) {
            bool came = oldRowOfSource[(size_t)j] < 0;
            if (!came && !moving && !(change.changedColumns[(size_t)j] & bit)) continue;
            Key k = keyOf(j);
            if (!outOfPlace[(size_t)j] && (came || compareKeys(k, m_keys[(size_t)j]) != 0)) {
                outOfPlace[(size_t)j] = 1;
                outCount++;
            }
            m_keys[(size_t)j] = std::move(k);
        }
    } else {
        for (int j = 0; j < n1; j++)
            if (!outOfPlace[(size_t)j] && oldRowOfSource[(size_t)j] < 0) {
                outOfPlace[(size_t)j] = 1;
                outCount++;
            }
    }

    std::vector<int> order;
    order.reserve((size_t)n1);
    if (m_column < 0) {
        // The model's order.
        for (int j = 0; j < n1; j++) order.push_back(j);
    } else if (outCount * 4 > (size_t)n1) {
        for (int j = 0; j < n1; j++) order.push_back(j);
        std::sort(order.begin(), order.end(), [this](int a, int b) { return before(a, b); });
    } else {
        std::vector<int> kept, moved;
        kept.reserve((size_t)n1 - outCount);
        moved.reserve(outCount);
        for (int p = 0; p < n0; p++) {
            int j = now(m_toSource[(size_t)p]);
            if (j >= 0 && !outOfPlace[(size_t)j]) kept.push_back(j);
        }
        for (int j = 0; j < n1; j++)
            if (outOfPlace[(size_t)j]) moved.push_back(j);
        std::sort(moved.begin(), moved.end(), [this](int a, int b) { return before(a, b); });
        std::merge(kept.begin(), kept.end(), moved.begin(), moved.end(), std::back_inserter(order),
                   [this](int a, int b) { return before(a, b); });
    }

    bool same = n0 == n1;
    for (int p = 0; same && p < n1; p++) same = oldRowOfSource[(size_t)order[(size_t)p]] == p;
    if (!same) {
        rearrange(order, oldRowOfSource);
        return;
    }
    // Nothing moved among the rows (records that moved in the model's
    // order may still stand where they stood here): the rows of changed
    // records are drawn again.
    m_toSource.swap(order);
    for (int p = 0; p < n1; p++) m_fromSource[(size_t)m_toSource[(size_t)p]] = p;
    int first = n1, last = -1;
    for (int j = 0; j < n1; j++)
        if (change.changedColumns[(size_t)j] != 0) {
            first = qMin(first, m_fromSource[(size_t)j]);
            last = qMax(last, m_fromSource[(size_t)j]);
        }
    if (last >= 0) emit dataChanged(index(first, 0), index(last, columnCount() - 1));
}

void RuxstatSortProxy::rearrange(std::vector<int> &order, const std::vector<int> &oldRowOfSource)
{
    const int n0 = (int)m_toSource.size(), n1 = (int)order.size();
    emit rearranging();
    emit layoutAboutToBeChanged();
    m_rowsBefore.assign((size_t)n1, -1);
    std::vector<int> newRowOfOldRow((size_t)n0, -1);
    for (int p = 0; p < n1; p++) {
        int was = oldRowOfSource[(size_t)order[(size_t)p]];
        m_rowsBefore[(size_t)p] = was;
        if (was >= 0) newRowOfOldRow[(size_t)was] = p;
    }
    m_toSource.swap(order);
    m_fromSource.assign((size_t)n1, -1);
    for (int p = 0; p < n1; p++) m_fromSource[(size_t)m_toSource[(size_t)p]] = p;
    // The views' current cells and any other persistent index follow their
    // records; those of records that went become invalid.
    QModelIndexList from = persistentIndexList(), to;
    for (const QModelIndex &ix : from) {
        int p = ix.row() < n0 ? newRowOfOldRow[(size_t)ix.row()] : -1;
        to << (p >= 0 ? index(p, ix.column()) : QModelIndex());
    }
    changePersistentIndexList(from, to);
    emit layoutChanged();
    emit rearranged();
    m_rowsBefore.clear();
    m_rowsBefore.shrink_to_fit();
}
