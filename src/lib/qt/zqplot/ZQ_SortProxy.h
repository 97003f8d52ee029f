// The sort proxy between a spreadsheet's model and its view. Every sort is
// first offered to the script ("sort" "<column>" "1"|"0", 1 descending);
// the answer "sort_ok" means the script has reordered its own data, and
// anything else lets the proxy sort the rows by their display texts. The
// proxy then asks the script for the sorted column's texts once per row
// (not once per comparison). The proxy keeps its sort across a reset of
// the model: the new rows are sorted by the same column and order, again
// asking each row's text once. The answer "sort_ok" drops the proxy's own
// sort, so that the rows show in the script's order.
#ifndef ZQPLOT_ZQ_SORTPROXY_H
#define ZQPLOT_ZQ_SORTPROXY_H

#include <QSortFilterProxyModel>
#include <QString>
#include <QVariant>
#include <QVector>

class QWidget;
class ZQ_Tableview;

class ZQ_SortProxy : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    ZQ_SortProxy(QWidget *parent, ZQ_Tableview *view, QString callback_key);
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // Drops a sort the proxy made by itself (the rows show in the model's
    // order again) and the header's sort indicator, without asking the
    // script; nothing when the script keeps the order itself.
    void forgetOwnSort();
    // New row and column counts for the model; a sort the proxy made by
    // itself is redone over the new rows (dropped when its column is gone).
    void resetSource(int nrows, int ncols);

    QString callback_key;
    ZQ_Tableview *view;

  protected:
    // While the column's texts are at hand, two texts compare as Qt's own
    // comparison does, without making a variant of each for every one.
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

  private:
    // sort() itself; may throw std::bad_alloc, which sort() stops.
    void sortBy(int column, Qt::SortOrder order);
    // The sorted column's texts by model row, one request each.
    QVector<QVariant> columnTexts(int column) const;
};

#endif
