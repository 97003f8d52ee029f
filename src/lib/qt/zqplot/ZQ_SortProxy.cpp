#include "ZQ_SortProxy.h"

#include <QStringList>
#include <QWidget>

#include "ZqGraphicsServerCallback.h"

ZQ_SortProxy::ZQ_SortProxy(QWidget *parent, ZQ_Tableview *view, QString callback_key)
    : QSortFilterProxyModel(parent), callback_key(callback_key), view(view)
{
}

void ZQ_SortProxy::sort(int column, Qt::SortOrder order)
{
    QStringList args;
    args << "sort" << QString("%1").arg(column) << (order == Qt::DescendingOrder ? "1" : "0");
    QVariant answer = ZQ_GraphicsServer_run_callback(callback_key, args);
    if (answer.toString() == "sort_ok") return;
    QSortFilterProxyModel::sort(column, order);
}
