// The sort proxy between a records model and its table view: keeps the
// rows sorted on Qt::UserRole, rows with equal values in the model's order
// (the server's order) in both directions. It keeps its own order and
// brings it up to date from what each update of the records model did
// (which records went, came, or changed in which columns): records whose
// sort value stayed keep their order among themselves, and only the others
// are sorted and merged in, so that a poll of 100,000 sources in which a
// few come and go does not sort every row afresh. Every change of order is
// one layout change, around which the views' selections are carried by
// their records (rearranging()/rearranged()), not by one persistent index
// per cell or row.
#ifndef RUXSTATSORTPROXY_H
#define RUXSTATSORTPROXY_H

#include <QAbstractProxyModel>
#include <QString>
#include <vector>

class RuxstatRecordModel;

class RuxstatSortProxy : public QAbstractProxyModel {
    Q_OBJECT
  public:
    explicit RuxstatSortProxy(QObject *parent = nullptr);
    void setSourceModel(QAbstractItemModel *model) override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The column and order of the last sort; -1 (the model's order) before.
    int sortColumn() const { return m_column; }
    Qt::SortOrder sortOrder() const { return m_order; }

    // During rearranged(): the row each row had before (-1: it came).
    const std::vector<int> &rowsBefore() const { return m_rowsBefore; }

    // A sort value as compared: a number, a text, or none.
    struct Key {
        enum Kind { Number, Text, None } kind = None;
        double number = 0;
        QString text;
    };

  signals:
    // Before and after a layout change of this proxy (outside its
    // layoutAboutToBeChanged() and layoutChanged()).
    void rearranging();
    void rearranged();

  private slots:
    void sourceAboutToChange();
    void sourceChanged();
    void sourceReset();

  private:
    Key keyOf(int sourceRow) const;
    bool before(int a, int b) const;
    void rebuildKeys();
    // Every source row in the order of a fresh sort, the keys read anew.
    std::vector<int> freshOrder();
    // Makes order the proxy's rows: oldRowOfSource gives, per source row,
    // its proxy row before (-1: new).
    void rearrange(std::vector<int> &order, const std::vector<int> &oldRowOfSource);

    const RuxstatRecordModel *m_records = nullptr;
    int m_column = -1;
    Qt::SortOrder m_order = Qt::AscendingOrder;
    // Proxy row -> source row and back.
    std::vector<int> m_toSource, m_fromSource;
    // The sort values of the sort column, by source row.
    std::vector<Key> m_keys;
    std::vector<int> m_rowsBefore;
    // Inside an update of the records model that will be described.
    bool m_following = false;
};

#endif
