// The view of a spreadsheet: a QTableView that reports row selections to
// the script ("selection_changed" "<row>", view rows) and paints hovered
// cells in the mouse-over state, so that the delegate can report them.
#ifndef ZQPLOT_ZQ_TABLEVIEW_H
#define ZQPLOT_ZQ_TABLEVIEW_H

#include <QString>
#include <QTableView>

class ZQ_SpreadsheetModel;

class ZQ_Tableview : public QTableView {
    Q_OBJECT
  public:
    explicit ZQ_Tableview(QWidget *parent);
    ~ZQ_Tableview() override;

    QString callback_key;  // the spreadsheet's handle followed by "_"
    // The source model. It hides QAbstractItemView::model(): the model
    // the view shows (the sort proxy) is QTableView::model().
    ZQ_SpreadsheetModel *model = nullptr;
    int quiet_selection = 0;  // 1: the next selection change is not reported
    // Counts the selection changes, so that a caller can tell whether the
    // script selected a row while it was asked something.
    unsigned selection_serial = 0;
    // Counts the view's paint passes, so that the delegate does per-pass
    // work once per pass.
    unsigned paint_serial = 0;

    // Repaints the cells and the headers: every text and colour shown is
    // asked of the script again. (The view's own update() repaints only
    // its frame, not the cells in its viewport.)
    void refresh();
    // Clears the selection and tells the script ("selection_changed"
    // "-1"): the rows it showed now hold other records.
    void dropSelection();
    // New row and column counts for the model, through the sort proxy
    // (which keeps a sort of its own over them); the view forgets its
    // selection and is repainted. While the script answers one of the
    // table's paint-time requests, Qt is walking the rows the reset would
    // take away: the reset then waits until Qt is done (the last one asked
    // for wins), and a reset made meanwhile replaces it.
    void resetCounts(int nrows, int ncols);
    // True while a reset waits and would take away the model row or
    // column: Qt may still ask for it until the reset is applied, but the
    // script, which has dropped it, is not asked any more.
    bool dropsRow(int row) const { return reset_pending && row >= pending_nrows; }
    bool dropsColumn(int column) const { return reset_pending && column >= pending_ncols; }
    // The same for a cell as shown (a row of the view's own order): true
    // when the view row or column is past the new counts, or the model row
    // it shows is dropped. The view's requests ("hoover", a reported
    // selection) name view rows, and are not made for such a cell.
    bool dropsShown(const QModelIndex &shown) const;
    // The rows shown once a waiting reset is applied: the rows of the
    // table as a command sees them.
    int rowsAfterReset() const;

  private:
    void applyPendingReset();
    bool reset_pending = false;
    int pending_nrows = 0;
    int pending_ncols = 0;

  protected:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QVector<int> &roles = QVector<int>()) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void paintEvent(QPaintEvent *event) override;
};

struct ZqSpreadsheetParams;

// Gives a new view its model (taking over the accent colours of params),
// its sort proxy and its delegate, all three owned by the view, sizes its columns
// and rows, sets its font and selection rules and turns sorting on, which
// makes Qt ask the script to sort once. key is the callback key under which
// the script's callback is (or will be) stored.
void ZQ_Tableview_setup(ZQ_Tableview *view, const QString &key, const ZqSpreadsheetParams &params);

#endif
