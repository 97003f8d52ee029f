// The item delegate of a spreadsheet: reports the hovered cell to the
// script ("hoover" "<row> <col>", view rows) and paints accented cells
// itself: a blank and the cell's text in the accent colours, with the
// accent fill in the selected row, and no style-drawn background.
//
// A cell that stops being accented must be repainted the ordinary way even
// when the script does not say so: once per paint pass of the view, the
// first accented cell painted re-asks the accent mark of the cells
// remembered as accented that are still in sight (cells out of sight are
// forgotten: they are painted anew when they come back). The cost per pass
// is thus linear in the accented cells shown.
#ifndef ZQPLOT_ZQ_SPREADSHEETDELEGATE_H
#define ZQPLOT_ZQ_SPREADSHEETDELEGATE_H

#include <QString>
#include <QStyledItemDelegate>

class ZQ_SpreadsheetModel;

class ZQ_SpreadsheetDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    ZQ_SpreadsheetDelegate(ZQ_SpreadsheetModel *model, QWidget *parent);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
        noexcept override;

    ZQ_SpreadsheetModel *model;

  private:
    // What a cell's paint needs from code of ours, asked before any drawing.
    struct Cell {
        bool accented = false;
        QString text;  // of an accented cell, as drawn
    };
    Cell prepareCell(const QStyleOptionViewItem &option, const QModelIndex &index) const;
    // The drawing of the cell; depth counts the painter saves it has not
    // restored yet, for paint() to restore when a failed allocation ends it.
    void drawCell(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
                  const Cell &cell, int &depth) const;
    void sweepAccented() const;
    mutable unsigned swept_serial = 0;
    mutable bool swept = false;
};

#endif
