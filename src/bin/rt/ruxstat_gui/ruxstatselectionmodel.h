// The selection model of the sources and clients views: Qt's, which also
// tells what part of the selection is the one still being made (the range
// a Shift+click or Shift+arrow replaces, and how it applies), and which
// holds the selection by row, outside Qt's ranges, from one change of the
// sort proxy's order to the next use of it.
//
// Qt keeps a selection as ranges of persistent indexes, and any change of
// order moves every one of them: with every other row of 100,000 selected
// that cost the window three times its poll, even when the ranges were
// taken out and given back around the change. Held by row, the selection
// follows its records with a pass over a vector per poll. Qt's copy is
// filled in again when something is about to use it: any change of the
// selection (select(), and so every click, key and Ctrl+A), a mouse press
// and a selection command of the views (Qt asks isSelected() there), Qt's
// own painting of the views, and as soon as assistive technology comes
// on and after every poll while it listens. Meanwhile QItemSelectionModel's
// functions that only read (isSelected(), selection(), selectedRows(), ...)
// are not virtual and see none of it, except hasSelection() and
// clearSelection(), which work as ever: other code reading the selection
// calls qtUpToDate() first.
#ifndef RUXSTATSELECTIONMODEL_H
#define RUXSTATSELECTIONMODEL_H

#include <QAccessible>
#include <QItemSelectionModel>
#include <QPointer>
#include <vector>

class RuxstatSelectionModel : public QItemSelectionModel, private QAccessible::ActivationObserver {
    Q_OBJECT
  public:
    explicit RuxstatSelectionModel(QAbstractItemModel *model, QObject *parent = nullptr);
    ~RuxstatSelectionModel() override;

    void select(const QModelIndex &index, QItemSelectionModel::SelectionFlags command) override;
    void select(const QItemSelection &selection, QItemSelectionModel::SelectionFlags command) override;
    void clear() override;
    void reset() override;

    // The selection still being made and the command it applies with
    // (Select, Deselect or Toggle, and Rows or Columns); empty when none
    // (and while the selection is held by row).
    const QItemSelection &inProgress() const { return m_current; }
    QItemSelectionModel::SelectionFlags inProgressCommand() const { return m_command; }

    // The selection as the views paint it: per row, its selected columns
    // (bit c for column c; columns from 32 on are not in it). Asking Qt
    // cell by cell goes through every selected range, which with every
    // other row of 100,000 selected took a repaint 20 ms.
    const std::vector<quint32> &rowColumns();

    // Around a change of the rows' order by the model (outside its
    // layoutAboutToBeChanged() and layoutChanged()): before it the
    // selection is taken from Qt (if it is not held already) and held by
    // row; after it, rowsBefore gives each row the row it had (-1: a record
    // that came, which is not selected). The model's rows must change only
    // so (or by a reset) while the selection is held.
    void holdByRow();
    void rowsRearranged(const std::vector<int> &rowsBefore);
    bool heldByRow() const { return m_held; }

    // Fills Qt's copy of the selection in from the rows, as Qt would have
    // carried it: what was finished stays finished, the range under way
    // stays under way (a Shift+click after it can still shrink it).
    // Quietly: what the views show does not change.
    void qtUpToDate();

    // The columns bit by bit from left to right (none past 31).
    static quint32 columnBits(int left, int right);

  private:
    // Assistive technology that comes on reads Qt's copy of the selection
    // at once, not from the next poll on.
    void accessibilityActiveChanged(bool active) override;
    bool listened() const { return m_listened || QAccessible::isActive(); }
    void follow(QAbstractItemModel *model);
    // The selection without the part still being made (Qt keeps the two
    // apart but only shows them merged). Leaves the selection model holding
    // at most that part, without telling anyone: for a caller that clears
    // the selection right after.
    QItemSelection takeFinished();
    // Drops what is held by row (and Qt's token of it).
    void dropHeld();
    // What row at shows from the held parts.
    quint32 shown(size_t at) const;

    QPointer<QAbstractItemModel> m_followed;
    // Assistive technology came on (as the platform told).
    bool m_listened = false;
    std::vector<quint32> m_rows;
    bool m_rowsKnown = false;
    QItemSelection m_current;
    // False while the part of the selection that is not under way is
    // surely empty.
    bool m_finishedAny = false;
    QItemSelectionModel::SelectionFlags m_command = QItemSelectionModel::NoUpdate;

    // The selection held by row: per row, its finished columns and those
    // of the range under way, which applies with m_heldCommand.
    bool m_held = false;
    std::vector<quint32> m_heldDone, m_heldUnder;
    QItemSelectionModel::SelectionFlags m_heldCommand = QItemSelectionModel::NoUpdate;
};

#endif
