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
// cleanup: memory running out in a cell ends that cell only, counted as a
// drawing cut short (the table's paint guard draws it again later, and a
// print of the table is refused), with the painter's state given back.
void ZQ_SpreadsheetDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    int depth = 0;  // saves of the painter made by the cell's paint
    try {
        paintCell(painter, option, index, depth);
    } catch (const std::bad_alloc &) {
        ZQ_note_drawing_short();
        try {
            for (; depth > 0; depth--) painter->restore();
        } catch (const std::bad_alloc &) {
        }
    }
}

void ZQ_SpreadsheetDelegate::paintCell(QPainter *painter, const QStyleOptionViewItem &option,
                                       const QModelIndex &index, int &depth) const
{
    // A cell that a waiting reset drops is not asked about: the script has
    // dropped its row or column.
    const bool dropped = model->view != nullptr && model->view->dropsShown(index);
    if ((option.state & QStyle::State_MouseOver) && !dropped) {
        QStringList args;
        args << "hoover" << QString("%1 %2").arg(index.row()).arg(index.column());
        model->ask(args);
    }
    painter->save();
    depth++;
    QPair<int, int> cell(index.row(), index.column());
    if (index.data(Qt::UserRole).toInt() == 0) {
        model->accented_cells.remove(cell);
        QStyledItemDelegate::paint(painter, option, index);
        painter->restore();
        depth--;
        return;
    }
    sweepAccented();
    QString text = " " + index.data(Qt::DisplayRole).toString();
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
    model->accented_cells.insert(cell, 1);
    painter->drawText(option.rect, static_cast<int>(option.displayAlignment), text);
    painter->restore();
    depth--;
}
