// The table model of a spreadsheet. It holds no cells: every cell text,
// cell colour, accent mark and header text is asked of the script's
// callback (ZqGraphicsServerCallback.h), at the moment Qt needs it, with a
// request list whose first element names the request:
//
//     "data" "<row> <col>"                  -> the cell's text
//     "foreground" "<row> <col>"            -> its text colour (invalid: default)
//     "background" "<row> <col>"            -> its fill colour (invalid: default)
//     "accentuated" "<row> <col>"           -> integer, not 0: accented cell
//     "headerdata" "<section>" "horizontal"|"vertical" -> the header text
//
// Rows and columns are the model's, that is, the script's own order. Other
// roles are answered with an invalid QVariant without asking. The view and
// its helpers add "hoover", "selection_changed" and "sort".
#ifndef ZQPLOT_ZQ_SPREADSHEETMODEL_H
#define ZQPLOT_ZQ_SPREADSHEETMODEL_H

#include <QAbstractTableModel>
#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>

#include "ZQ_SpreadsheetParams.h"

class QWidget;
class ZQ_Tableview;

class ZQ_SpreadsheetModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    // Takes over the accent colours of params: they are freed with the model.
    ZQ_SpreadsheetModel(QWidget *parent, QString callback_key, ZqSpreadsheetParams params);
    ~ZQ_SpreadsheetModel() override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const noexcept override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const
        noexcept override;
    // New row and column counts (not below 0); forgets the accented cells.
    // counted, when given, runs once the new counts hold and before the
    // views hear of the reset.
    void reset(int nrows, int ncols, const std::function<void()> &counted = std::function<void()>());
    // Sends a request that Qt makes while it paints, lays out or sorts the
    // table, counting it in asking while the script answers.
    QVariant ask(const QStringList &request) const;

    QString callback_key;  // the spreadsheet's handle followed by "_"
    ZqSpreadsheetParams params;
    ZQ_Tableview *view = nullptr;
    // Cells (view row and column) last painted as accented; kept by the
    // delegate. Kept as positions rather than model indexes, which a sort or
    // reset of the proxy would leave dangling.
    QHash<QPair<int, int>, int> accented_cells;
    // While the sort proxy sorts by itself: the sorted column's texts by
    // model row, asked once before the sort, answered for that column and
    // role instead of asking the script again. Null otherwise.
    const QVector<QVariant> *sort_texts = nullptr;
    int sort_texts_column = -1;
    int sort_texts_role = Qt::DisplayRole;
    // Requests of ask() now waiting for the script. Above 0, Qt is in the
    // middle of walking the table's rows (painting, sizing or sorting), and
    // a reset would pull them from under it.
    mutable int asking = 0;

  private:
    // data() itself; may throw std::bad_alloc, which data() counts.
    QVariant cellData(const QModelIndex &index, int role) const;
};

#endif
