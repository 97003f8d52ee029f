// The sort proxy between a spreadsheet's model and its view. Every sort is
// first offered to the script ("sort" "<column>" "1"|"0", 1 descending);
// the answer "sort_ok" means the script has reordered its own data, and
// anything else lets the proxy sort the rows by their display texts.
#ifndef ZQPLOT_ZQ_SORTPROXY_H
#define ZQPLOT_ZQ_SORTPROXY_H

#include <QSortFilterProxyModel>
#include <QString>

class QWidget;
class ZQ_Tableview;

class ZQ_SortProxy : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    ZQ_SortProxy(QWidget *parent, ZQ_Tableview *view, QString callback_key);
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    QString callback_key;
    ZQ_Tableview *view;
};

#endif
