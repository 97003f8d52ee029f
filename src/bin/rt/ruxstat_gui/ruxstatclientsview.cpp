#include "ruxstatclientsview.h"

void ruxstatSetupTableView(QTableView *view, int sortColumn, QSizePolicy::Policy policy);

ClientsView::ClientsView(QWidget *parent) : QTableView(parent)
{
    ruxstatSetupTableView(this, 0, QSizePolicy::Preferred);
}

void ClientsView::setModel(QAbstractItemModel *model)
{
    QTableView::setModel(model);
    setSortingEnabled(true);
}
