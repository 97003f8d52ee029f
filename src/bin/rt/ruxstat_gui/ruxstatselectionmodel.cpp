#include "ruxstatselectionmodel.h"

#include <QSignalBlocker>

RuxstatSelectionModel::RuxstatSelectionModel(QAbstractItemModel *model, QObject *parent)
    : QItemSelectionModel(model, parent)
{
    // Whatever changes the selection or moves rows makes the rows painted
    // from stale.
    auto stale = [this] { m_rowsKnown = false; };
    connect(this, &QItemSelectionModel::selectionChanged, this, stale);
    connect(this, &QItemSelectionModel::modelChanged, this, [this, stale](QAbstractItemModel *now) {
        stale();
        follow(now);
    });
    follow(model);
}

void RuxstatSelectionModel::follow(QAbstractItemModel *now)
{
    if (m_followed) disconnect(m_followed, nullptr, this, nullptr);
    m_followed = now;
    if (now == nullptr) return;
    auto stale = [this] { m_rowsKnown = false; };
    connect(now, &QAbstractItemModel::modelReset, this, stale);
    connect(now, &QAbstractItemModel::layoutChanged, this, stale);
    // Qt's own carrying of a selection through a layout change (one the
    // views did not take and give back) may finish what was under way.
    connect(now, &QAbstractItemModel::layoutChanged, this, [this] {
        if (hasSelection()) m_finishedAny = true;
    });
    connect(now, &QAbstractItemModel::rowsInserted, this, stale);
    connect(now, &QAbstractItemModel::rowsRemoved, this, stale);
    connect(now, &QAbstractItemModel::rowsMoved, this, stale);
    connect(now, &QAbstractItemModel::columnsInserted, this, stale);
    connect(now, &QAbstractItemModel::columnsRemoved, this, stale);
    connect(now, &QAbstractItemModel::columnsMoved, this, stale);
}

quint32 RuxstatSelectionModel::columnBits(int left, int right)
{
    if (left > 31 || right < left) return 0;
    left = qMax(left, 0);
    return (right >= 31 ? ~0u : (1u << (right + 1)) - 1) & ~((1u << left) - 1);
}

const std::vector<quint32> &RuxstatSelectionModel::rowColumns()
{
    if (m_rowsKnown) return m_rows;
    const int rows = model() != nullptr ? model()->rowCount() : 0;
    m_rows.assign((size_t)rows, 0);
    if (hasSelection())
        for (const QItemSelectionRange &r : selection()) {
            if (r.parent().isValid() || !r.isValid()) continue;
            quint32 bits = columnBits(r.left(), r.right());
            for (int row = qMax(0, r.top()); row <= r.bottom() && row < rows; row++) m_rows[(size_t)row] |= bits;
        }
    m_rowsKnown = true;
    return m_rows;
}

void RuxstatSelectionModel::setRowColumns(std::vector<quint32> &&rows)
{
    m_rows = std::move(rows);
    m_rowsKnown = model() != nullptr && (int)m_rows.size() == model()->rowCount();
}

void RuxstatSelectionModel::select(const QModelIndex &index, QItemSelectionModel::SelectionFlags command)
{
    select(QItemSelection(index, index), command);
}

// Follows what Qt does with the selection under way: a command without
// Current finishes it (merges it into the rest), Clear drops it, and any
// Select, Deselect or Toggle makes the given selection the one under way.
void RuxstatSelectionModel::select(const QItemSelection &selection, QItemSelectionModel::SelectionFlags command)
{
    if (command != NoUpdate && model() != nullptr) {
        // Whether the finished part may hold anything: Clear empties it,
        // and finishing a selection under way that selects or toggles can
        // fill it (what Qt holds is not told).
        if (command & Clear)
            m_finishedAny = false;
        else if (!(command & Current) && !m_current.isEmpty() && (m_command & (Select | Toggle)))
            m_finishedAny = true;
        if ((command & Clear) || !(command & Current)) {
            m_current = QItemSelection();
            m_command = NoUpdate;
        }
        if (command & (Select | Deselect | Toggle)) {
            m_current = selection;
            m_command = command;
        }
    }
    QItemSelectionModel::select(selection, command);
}

QItemSelection RuxstatSelectionModel::takeFinished()
{
    if (m_current.isEmpty()) return selection();
    if (!m_finishedAny) {
        // Nothing finished: all of it is under way. Asking Qt to drop that
        // part copies every range of it twice over, for a caller that
        // clears the selection next anyway.
        m_current = QItemSelection();
        m_command = NoUpdate;
        m_rowsKnown = false;
        return QItemSelection();
    }
    {
        // An empty selection under way leaves the finished part alone.
        const QSignalBlocker quiet(this);
        QItemSelectionModel::select(QItemSelection(), Current | Select);
    }
    m_current = QItemSelection();
    m_command = NoUpdate;
    m_rowsKnown = false;
    return selection();
}
