#include "ruxstatsourcesview.h"

#include <QAbstractProxyModel>
#include <QFontDatabase>
#include <QHeaderView>
#include <QScreen>

#include "ruxstatrecordmodel.h"

void ruxstatFitColumnsToView(QTableView *view, bool always = false);

// Shared by both table views: they differ only in the first sort column and
// the size policy.
void ruxstatSetupTableView(QTableView *view, int sortColumn, QSizePolicy::Policy policy)
{
    view->setShowGrid(false);
    view->setSortingEnabled(true);
    view->sortByColumn(sortColumn, Qt::AscendingOrder);
    view->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view->setAlternatingRowColors(true);
    QSizePolicy sp(policy, policy);
    sp.setHorizontalStretch(0);
    sp.setVerticalStretch(0);
    view->setSizePolicy(sp);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view->horizontalHeader()->setSectionsMovable(true);
    view->horizontalHeader()->setStretchLastSection(true);
    ruxstatFitColumnsToView(view);
    // Every row is one line of the same font, so every row is as tall as
    // the first: fitting each of 10,000 rows to its contents after every
    // change would cost the GUI thread a layout of every cell.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->hide();
}

// Columns fit the rows the view can show at its height (the ones in view
// first, while it is shown) and their headers. Fitting them to a thousand
// of 10,000 rows after every poll, as the header would by itself, cost the
// GUI thread some 30 ms a poll, and a wider value out of view is seen only
// when scrolled to. A hidden view takes that many rows from the top. When
// the view grows it fits the rows that came into view at once.
void ruxstatFitColumnsToView(QTableView *view, bool always)
{
    int rowHeight = qMax(1, view->verticalHeader()->defaultSectionSize());
    // Parts of rows at the top and the bottom count too. A view taller than
    // its screen (while the window is laid out) shows no more than that.
    int height = view->viewport()->height();
    if (QScreen *screen = view->screen()) height = qMin(height, screen->geometry().height());
    int rows = height / rowHeight + 2;
    QHeaderView *columns = view->horizontalHeader();
    if (columns->resizeContentsPrecision() == rows && !always) return;
    columns->setResizeContentsPrecision(rows);
    // (The header's own slot that fits the sections by their modes.)
    QMetaObject::invokeMethod(columns, "resizeSections", Qt::DirectConnection);
}

// The height fitting the contents would give a row, from the first row
// that comes; the same for all.
void ruxstatFitRowHeight(QTableView *view, bool *fitted)
{
    if (*fitted || view->model() == nullptr || view->model()->rowCount() == 0) return;
    QHeaderView *rows = view->verticalHeader();
    int height = qMax(static_cast<QAbstractItemView *>(view)->sizeHintForRow(0), rows->sectionSizeHint(0));
    if (height <= 0) return;
    rows->setDefaultSectionSize(height);
    *fitted = true;
    ruxstatFitColumnsToView(view);
}

// A selection of a whole table is kept by the selection model, through a
// layout change, as its corners alone when the table has over 1,000 cells,
// and laid again over the whole table afterwards; that is right for a sort
// but not when rows came or went: the corners moved with their records and
// the selection took in other records, or missed some. Split in two before
// such a change, it is kept cell by cell, following each cell's record.
static void splitWholeSelection(QTableView *view)
{
    QItemSelectionModel *selection = view->selectionModel();
    QAbstractItemModel *model = view->model();
    if (selection == nullptr || model == nullptr) return;
    int rows = model->rowCount(view->rootIndex()), columns = model->columnCount(view->rootIndex());
    const QItemSelection now = selection->selection();
    if (rows == 0 || columns < 2 || now.size() != 1) return;
    const QItemSelectionRange &all = now.first();
    if (all.top() != 0 || all.left() != 0 || all.bottom() != rows - 1 || all.right() != columns - 1) return;
    QItemSelection split;
    split.select(model->index(0, 0, view->rootIndex()), model->index(rows - 1, columns - 2, view->rootIndex()));
    split.select(model->index(0, columns - 1, view->rootIndex()),
                 model->index(rows - 1, columns - 1, view->rootIndex()));
    selection->select(split, QItemSelectionModel::ClearAndSelect);
}

void ruxstatFollowRecords(QTableView *view, QAbstractItemModel *oldModel)
{
    auto recordsOf = [](QAbstractItemModel *m) {
        auto *proxy = qobject_cast<QAbstractProxyModel *>(m);
        return qobject_cast<RuxstatRecordModel *>(proxy != nullptr ? proxy->sourceModel() : m);
    };
    if (RuxstatRecordModel *old = recordsOf(oldModel))
        QObject::disconnect(old, &RuxstatRecordModel::rowsAboutToComeAndGo, view, nullptr);
    if (RuxstatRecordModel *records = recordsOf(view->model()))
        QObject::connect(records, &RuxstatRecordModel::rowsAboutToComeAndGo, view,
                         [view] { splitWholeSelection(view); });
}

SourcesView::SourcesView(QWidget *parent) : QTableView(parent)
{
    ruxstatSetupTableView(this, 5, QSizePolicy::Expanding);
}

void SourcesView::setModel(QAbstractItemModel *model)
{
    QAbstractItemModel *old = this->model();
    QTableView::setModel(model);
    ruxstatFollowRecords(this, old);
    setSortingEnabled(true);
    ruxstatFitRowHeight(this, &m_rowHeightFitted);
}

void SourcesView::reset()
{
    QTableView::reset();
    ruxstatFitRowHeight(this, &m_rowHeightFitted);
}

void SourcesView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    ruxstatFitColumnsToView(this);
}

// The header fits its sections to their contents when rows change or the
// layout does, but not when rows only come: a long name (or the first rows
// after the table emptied, when the columns had shrunk to their headers)
// would stay cut until some other row changed. New rows scattered over a
// sorted table arrive as many insertions; the columns are fitted once,
// after all of them.
void ruxstatRowsInserted(QTableView *view, bool *rowHeightFitted)
{
    ruxstatFitRowHeight(view, rowHeightFitted);
    static const char pending[] = "ruxstatFitPending";
    if (view->property(pending).toBool()) return;
    view->setProperty(pending, true);
    QMetaObject::invokeMethod(
        view,
        [view] {
            view->setProperty(pending, false);
            ruxstatFitColumnsToView(view, true);
        },
        Qt::QueuedConnection);
}

void SourcesView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QTableView::rowsInserted(parent, start, end);
    ruxstatRowsInserted(this, &m_rowHeightFitted);
}
