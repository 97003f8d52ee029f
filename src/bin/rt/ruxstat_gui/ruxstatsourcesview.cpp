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
    view->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view->verticalHeader()->hide();
}

SourcesView::SourcesView(QWidget *parent) : QTableView(parent)
{
    ruxstatSetupTableView(this, 5, QSizePolicy::Expanding);
}

void SourcesView::setModel(QAbstractItemModel *model)
{
    QTableView::setModel(model);
    setSortingEnabled(true);
}
