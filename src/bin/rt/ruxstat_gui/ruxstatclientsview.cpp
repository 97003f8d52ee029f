/*
 * A sortable table view of clients that hands its setup, row-height and column fitting, record
 * following and cell painting to the ruxstat helpers declared below. The view always runs its own
 * base-class step first, except before Qt handles a paint, a press or a selection, where Qt's
 * selection is brought up to date beforehand.
 */
#include "ruxstatclientsview.h"
#include "ZQ_PaintGuard.h"

void ruxstatSetupTableView(QTableView *view, int sortColumn, QSizePolicy::Policy policy);
void ruxstatFitRowHeight(QTableView *view, bool *fitted);
void ruxstatFitColumnsToView(QTableView *view, bool always = false);
void ruxstatRowsInserted(QTableView *view, bool *rowHeightFitted);
void ruxstatFollowRecords(QTableView *view, QAbstractItemModel *oldModel);
bool ruxstatPaintCells(QTableView *view, QPaintEvent *event, QStyleOptionViewItem option);
void ruxstatQtSelectionUpToDate(QAbstractItemView *view);

ClientsView::ClientsView(QWidget *parent) : QTableView(parent)
{
    // The view is set up to sort by column 0 at the start.
    ruxstatSetupTableView(this, 0, QSizePolicy::Preferred);
}

void ClientsView::setModel(QAbstractItemModel *model)
{
    // The old model is taken before it is replaced, so that the helper can let go of it.
    QAbstractItemModel *old = this->model();
    QTableView::setModel(model);
    ruxstatFollowRecords(this, old);
    setSortingEnabled(true);
    ruxstatFitRowHeight(this, &m_rowHeightFitted);
}

void ClientsView::reset()
{
    QTableView::reset();
    ruxstatFitRowHeight(this, &m_rowHeightFitted);
}

// As the sources view.
void ClientsView::paintEvent(QPaintEvent *event)
{
    ZQ_guarded_paint(this, "ClientsView::paintEvent", [&] {
        // The "ruxstatQtPaint" property forces Qt's own painting. Otherwise Qt paints only when
        // ruxstatPaintCells() declines, by returning false.
        if (property("ruxstatQtPaint").toBool() || !ruxstatPaintCells(this, event, viewOptions())) {
            ruxstatQtSelectionUpToDate(this);
            ZQ_through_qt("ClientsView::paintEvent", [&] { QTableView::paintEvent(event); });
        }
    });
}

void ClientsView::mousePressEvent(QMouseEvent *event)
{
    ruxstatQtSelectionUpToDate(this);
    QTableView::mousePressEvent(event);
}

QItemSelectionModel::SelectionFlags ClientsView::selectionCommand(const QModelIndex &index, const QEvent *event) const
{
    // The helper takes a view it may change, so the const of this member is cast away.
    ruxstatQtSelectionUpToDate(const_cast<ClientsView *>(this));
    return QTableView::selectionCommand(index, event);
}

void ClientsView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    // Columns are fitted after the base resize, so they use the new viewport width.
    ruxstatFitColumnsToView(this);
}

void ClientsView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QTableView::rowsInserted(parent, start, end);
    ruxstatRowsInserted(this, &m_rowHeightFitted);
}
