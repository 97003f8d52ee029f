// The selection model of the sources and clients views: Qt's, which also
// tells what part of the selection is the one still being made (the range
// a Shift+click or Shift+arrow replaces, and how it applies), so that the
// views can carry both parts by their records through a change of order.
#ifndef RUXSTATSELECTIONMODEL_H
#define RUXSTATSELECTIONMODEL_H

#include <QItemSelectionModel>
#include <QPointer>
#include <vector>

class RuxstatSelectionModel : public QItemSelectionModel {
    Q_OBJECT
  public:
    explicit RuxstatSelectionModel(QAbstractItemModel *model, QObject *parent = nullptr);

    void select(const QModelIndex &index, QItemSelectionModel::SelectionFlags command) override;
    void select(const QItemSelection &selection, QItemSelectionModel::SelectionFlags command) override;

    // The selection still being made and the command it applies with
    // (Select, Deselect or Toggle, and Rows or Columns); empty when none.
    const QItemSelection &inProgress() const { return m_current; }
    QItemSelectionModel::SelectionFlags inProgressCommand() const { return m_command; }

    // The selection without the part still being made (Qt keeps the two
    // apart but only shows them merged). Leaves the selection model holding
    // at most that part, without telling anyone: for a caller that clears
    // the selection right after.
    QItemSelection takeFinished();

    // The selection as the views paint it: per row, its selected columns
    // (bit c for column c; columns from 32 on are not in it). Asking Qt
    // cell by cell goes through every selected range, which with every
    // other row of 100,000 selected took a repaint 20 ms. Kept from the
    // selection when it is asked for after a change, or given by whoever
    // put the selection back in place of the one it noted.
    const std::vector<quint32> &rowColumns();
    void setRowColumns(std::vector<quint32> &&rows);

    // The columns bit by bit from left to right (none past 31).
    static quint32 columnBits(int left, int right);

  private:
    void follow(QAbstractItemModel *model);

    QPointer<QAbstractItemModel> m_followed;
    std::vector<quint32> m_rows;
    bool m_rowsKnown = false;
    QItemSelection m_current;
    // False while the part of the selection that is not under way is
    // surely empty.
    bool m_finishedAny = false;
    QItemSelectionModel::SelectionFlags m_command = QItemSelectionModel::NoUpdate;
};

#endif
