#include "ZQ_Tableview.h"

#include <QAbstractProxyModel>
#include <QDebug>
#include <QHeaderView>
#include <QStringList>
#include <QTimer>

#include "ZQ_SortProxy.h"
#include "ZQ_SpreadsheetDelegate.h"
#include "ZQ_SpreadsheetModel.h"
#include "ZqGraphicsServerCallback.h"
#include "ZQ_PaintGuard.h"
#include "zuerror.h"

ZQ_Tableview::ZQ_Tableview(QWidget *parent) : QTableView(parent)
{
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
}

ZQ_Tableview::~ZQ_Tableview()
{
    // The three go while the view is whole, each before what it uses: as
    // plain children they would go after the table view part of this
    // object, the model first, and the proxy would tell a view that is no
    // more that its rows went.
    if (ZQ_SpreadsheetDelegate *delegate = qobject_cast<ZQ_SpreadsheetDelegate *>(itemDelegate())) {
        if (delegate->parent() == this) delete delegate;
    }
    if (ZQ_SortProxy *proxy = qobject_cast<ZQ_SortProxy *>(QTableView::model())) {
        if (proxy->parent() == this) delete proxy;
    }
    if (model != nullptr && model->parent() == this) delete model;
    model = nullptr;
}

void ZQ_Tableview::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles)
{
    // Nothing of the spreadsheet reports changed cells; when Qt does, say so.
    qDebug() << "dataChanged" << topLeft.row() << "x" << topLeft.column() << "to" << bottomRight.row() << "x"
             << bottomRight.column();
    QTableView::dataChanged(topLeft, bottomRight, roles);
}

void ZQ_Tableview::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    // A change that leaves nothing selected (the only selected row
    // deselected) has no row to report. Called from Qt's selection model,
    // whose frames run no cleanup: a report that finds no memory is lost
    // and said, never thrown.
    try {
        if (quiet_selection == 0 && !selected.isEmpty()) {
            QModelIndexList indexes = selected.indexes();
            // The report names a row in the view's order, which the waiting
            // reset keeps: a row within the new counts is reported, whatever
            // row of the old contents it shows now; one past them is not.
            if (!indexes.isEmpty() && !dropsRow(indexes.first().row()) && !dropsColumn(indexes.first().column())) {
                QStringList args;
                args << "selection_changed" << QString("%1").arg(indexes.first().row());
                ZQ_GraphicsServer_run_callback(callback_key, args);
            }
        }
    } catch (const std::bad_alloc &) {
        zu_complain(0, "ZQ_Tableview::selectionChanged: out of memory; the selection was not reported.\n");
    }
    QTableView::selectionChanged(selected, deselected);
    quiet_selection = 0;
    selection_serial++;
}

void ZQ_Tableview::dropSelection()
{
    QItemSelectionModel *selection = selectionModel();
    if (selection == nullptr || !selection->hasSelection()) return;
    // A change to nothing selected is not reported by itself: the report
    // follows once the view shows no highlight any more.
    selection->clear();
    QStringList args;
    args << "selection_changed" << "-1";
    ZQ_GraphicsServer_run_callback(callback_key, args);
    refresh();
}

bool ZQ_Tableview::dropsShown(const QModelIndex &shown) const
{
    if (!reset_pending) return false;
    if (dropsRow(shown.row()) || dropsColumn(shown.column())) return true;
    const QAbstractProxyModel *proxy = qobject_cast<const QAbstractProxyModel *>(shown.model());
    if (proxy == nullptr) return false;
    const QModelIndex source = proxy->mapToSource(shown);
    return !source.isValid() || dropsRow(source.row()) || dropsColumn(source.column());
}

int ZQ_Tableview::rowsAfterReset() const
{
    if (reset_pending) return pending_nrows;
    const QAbstractItemModel *shown = QTableView::model();
    return shown != nullptr ? shown->rowCount() : 0;
}

void ZQ_Tableview::refresh()
{
    viewport()->update();
    horizontalHeader()->viewport()->update();
    verticalHeader()->viewport()->update();
}

void ZQ_Tableview::resetCounts(int nrows, int ncols)
{
    if (model != nullptr && model->asking > 0) {
        pending_nrows = nrows;
        pending_ncols = ncols;
        if (!reset_pending) QTimer::singleShot(0, this, [this] { applyPendingReset(); });
        reset_pending = true;
        return;
    }
    reset_pending = false;
    if (model == nullptr) return;
    ZQ_SortProxy *proxy = qobject_cast<ZQ_SortProxy *>(QTableView::model());
    if (proxy != nullptr)
        proxy->resetSource(nrows, ncols);
    else
        model->reset(nrows, ncols);
    reset();
    refresh();
}

void ZQ_Tableview::applyPendingReset()
{
    if (!reset_pending) return;  // a reset made since has replaced it
    if (model != nullptr && model->asking > 0) {
        // Still inside a request (the script waits in an event loop of
        // its own, a dialog's): later again.
        QTimer::singleShot(20, this, [this] { applyPendingReset(); });
        return;
    }
    resetCounts(pending_nrows, pending_ncols);
}

void ZQ_Tableview::paintEvent(QPaintEvent *event)
{
    paint_serial++;
    // The cells are painted by code of ours called from inside Qt's paint
    // (the delegate, the model), which notes what memory cut short and
    // returns; the guard counts it and paints again later.
    ZQ_guarded_paint(this, "ZQ_Tableview::paintEvent", [&] {
        ZQ_through_qt("ZQ_Tableview::paintEvent", [&] { QTableView::paintEvent(event); });
    });
}

void ZQ_Tableview_setup(ZQ_Tableview *view, const QString &key, const ZqSpreadsheetParams &params)
{
    // The model, the proxy and the delegate serve this view alone and live
    // as long as it does, wherever a layout or a splitter moves it: the
    // frame it was made in may go first. They are its children, and go
    // with it (the model with the accent colours it owns from here on).
    ZQ_SpreadsheetModel *model = new ZQ_SpreadsheetModel(view, key, params);
    view->model = model;
    model->view = view;
    ZQ_SortProxy *proxy = new ZQ_SortProxy(view, view, key);
    proxy->setSourceModel(model);
    view->setModel(proxy);
    ZQ_SpreadsheetDelegate *delegate = new ZQ_SpreadsheetDelegate(model, view);
    view->setItemDelegate(delegate);

    QHeaderView *columns = view->horizontalHeader();
    if (params.cell_width > 0) {
        columns->setSectionResizeMode(QHeaderView::Interactive);
        columns->setDefaultSectionSize(params.cell_width);
        for (int i = 0; i < params.column_widths.size(); i++) view->setColumnWidth(i, params.column_widths[i]);
    } else {
        columns->setSectionResizeMode(QHeaderView::ResizeToContents);
        columns->setResizeContentsPrecision(0);
    }
    view->setAlternatingRowColors(true);
    QHeaderView *rows = view->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(params.cell_height);
    rows->hide();
    view->setFont(params.font);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSortingEnabled(true);
}
