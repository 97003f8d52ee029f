#include "ruxstatsourcesview.h"

#include <QFontDatabase>
#include <QHeaderView>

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
    // Every row is one line of the same font, so every row is as tall as
    // the first: fitting each of 10,000 rows to its contents after every
    // change would cost the GUI thread a layout of every cell.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->hide();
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
}

SourcesView::SourcesView(QWidget *parent) : QTableView(parent)
{
    ruxstatSetupTableView(this, 5, QSizePolicy::Expanding);
}

void SourcesView::setModel(QAbstractItemModel *model)
{
    QTableView::setModel(model);
    setSortingEnabled(true);
    ruxstatFitRowHeight(this, &m_rowHeightFitted);
}

void SourcesView::reset()
{
    QTableView::reset();
    ruxstatFitRowHeight(this, &m_rowHeightFitted);
}

void SourcesView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QTableView::rowsInserted(parent, start, end);
    ruxstatFitRowHeight(this, &m_rowHeightFitted);
}
