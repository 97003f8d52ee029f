#include "ZQ_SpreadsheetDelegate.h"

#include <QPainter>
#include <QStringList>
#include <new>

#include "ZQ_DrawingShort.h"

#include "ZQ_SpreadsheetModel.h"
#include "ZQ_Tableview.h"
#include "ZqGraphicsServerCallback.h"

ZQ_SpreadsheetDelegate::ZQ_SpreadsheetDelegate(ZQ_SpreadsheetModel *model, QWidget *parent)
    : QStyledItemDelegate(parent), model(model)
{
}

void ZQ_SpreadsheetDelegate::sweepAccented() const
{
    ZQ_Tableview *view = model->view;
    if (view == nullptr) return;
    if (swept && swept_serial == view->paint_serial) return;
    swept = true;
    swept_serial = view->paint_serial;
    QAbstractItemModel *shown = view->QTableView::model();
    QRect sight = view->viewport()->rect();
    const QList<QPair<int, int>> cells = model->accented_cells.keys();
    for (const QPair<int, int> &cell : cells) {
        QModelIndex index = shown != nullptr ? shown->index(cell.first, cell.second) : QModelIndex();
        if (!index.isValid() || !view->visualRect(index).intersects(sight)) {
            model->accented_cells.remove(cell);
            continue;
        }
        if (index.data(Qt::UserRole).toInt() == 0) {
            view->update(index);
            model->accented_cells.remove(cell);
        }
    }
}

// Qt paints the cells from inside the table's paint, whose frames run no
// cleanup, so nothing is thrown back into them from here. The cell's
// paint comes in two steps. First what code of ours needs for it (the
// hover report, the accent mark, the accented text), whose allocations are
// ours and caught here, before any frame of Qt's: a cell that memory cut
// short is left unpainted and counted as a drawing cut short (the table's
// paint guard draws it again later, and a print of the table is refused).
// Then the drawing, by the style or by the painter: nothing of ours runs
// under those calls that could throw (the model's answers and the print
// engine note their own shortages), so the only failure that can come out
// of them is Qt's own, caught here after Qt's drawing frames alone (no
// painter of Qt's begun in them) and counted the same way, with the
// painter's saves made here given back.
void ZQ_SpreadsheetDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const noexcept
{
    Cell cell;
    try {
        cell = prepareCell(option, index);
    } catch (const std::bad_alloc &) {
        ZQ_note_drawing_short();
        return;
    }
    int depth = 0;  // saves of the painter made by the drawing
    try {
        drawCell(painter, option, index, cell, depth);
    } catch (const std::bad_alloc &) {
        ZQ_note_drawing_short();
        try {
            for (; depth > 0; depth--) painter->restore();
        } catch (const std::bad_alloc &) {
        }
    }
}

ZQ_SpreadsheetDelegate::Cell ZQ_SpreadsheetDelegate::prepareCell(const QStyleOptionViewItem &option,
                                                                 const QModelIndex &index) const
{
    // A cell that a waiting reset drops is not asked about: the script has
    // dropped its row or column.
    const bool dropped = model->view != nullptr && model->view->dropsShown(index);
    if ((option.state & QStyle::State_MouseOver) && !dropped) {
        QStringList args;
        args << "hoover" << QString("%1 %2").arg(index.row()).arg(index.column());
        model->ask(args);
    }
    Cell cell;
    const QPair<int, int> at(index.row(), index.column());
    cell.accented = index.data(Qt::UserRole).toInt() != 0;
    if (!cell.accented) {
        model->accented_cells.remove(at);
        return cell;
    }
    sweepAccented();
    cell.text = " " + index.data(Qt::DisplayRole).toString();
    // Remembered before the drawing: a cell drawn accented is looked at
    // again by the next sweep, also when the drawing is cut short.
    model->accented_cells.insert(at, 1);
    return cell;
}

void ZQ_SpreadsheetDelegate::drawCell(QPainter *painter, const QStyleOptionViewItem &option,
                                      const QModelIndex &index, const Cell &cell, int &depth) const
{
    painter->save();
    depth++;
    if (!cell.accented) {
        QStyledItemDelegate::paint(painter, option, index);
        painter->restore();
        depth--;
        return;
    }
    const ZqSpreadsheetParams &params = model->params;
    if (option.state & QStyle::State_Selected) {
        if (params.accentuated_selected_background != nullptr)
            painter->fillRect(option.rect, *params.accentuated_selected_background);
        if (params.accentuated_selected_foreground != nullptr)
            painter->setPen(*params.accentuated_selected_foreground);
        else if (params.accentuated_foreground != nullptr)
            painter->setPen(*params.accentuated_foreground);
    } else if (params.accentuated_foreground != nullptr) {
        painter->setPen(*params.accentuated_foreground);
    }
    painter->drawText(option.rect, static_cast<int>(option.displayAlignment), cell.text);
    painter->restore();
    depth--;
}
