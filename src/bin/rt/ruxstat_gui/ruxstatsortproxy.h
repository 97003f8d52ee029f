// The sort proxy between a records model and its table view: sorts on
// Qt::UserRole and keeps rows with equal values in the model's order (the
// server's order), in both directions. A full sort would do that anyway
// (it is stable); rows that are inserted or re-sorted one at a time need the
// rule spelled out to land where a full sort would put them. While a
// records model sorts all its rows afresh (a layout change), each row's
// value is looked up once for the whole sort instead of twice per
// comparison.
#ifndef RUXSTATSORTPROXY_H
#define RUXSTATSORTPROXY_H

#include <QSortFilterProxyModel>
#include <QString>
#include <vector>

class RuxstatRecordModel;

class RuxstatSortProxy : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    explicit RuxstatSortProxy(QObject *parent = nullptr);
    void setSourceModel(QAbstractItemModel *model) override;

    // A sort value as compared: a text, a number, or none.
    struct Key {
        enum Kind { Number, Text, None } kind = None;
        double number = 0;
        QString text;
    };

  protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

  private:
    int compareKeys(const Key &a, const Key &b) const;

    const RuxstatRecordModel *m_records = nullptr;
    // The values of the sort column by source row, for the layout change
    // m_keysSerial of m_records.
    mutable std::vector<Key> m_keys;
    mutable unsigned long long m_keysSerial = 0;
    mutable int m_keysColumn = -1;
};

#endif
