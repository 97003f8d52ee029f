#include "ruxstatselectionmodel.h"

#include <QSignalBlocker>

RuxstatSelectionModel::RuxstatSelectionModel(QAbstractItemModel *model, QObject *parent)
    : QItemSelectionModel(model, parent)
{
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
    {
        // An empty selection under way leaves the finished part alone.
        const QSignalBlocker quiet(this);
        QItemSelectionModel::select(QItemSelection(), Current | Select);
    }
    m_current = QItemSelection();
    m_command = NoUpdate;
    return selection();
}
