// The sort proxy between a records model and its table view: sorts on
// Qt::UserRole and keeps rows with equal values in the model's order (the
// server's order), in both directions. A full sort would do that anyway
// (it is stable); rows that are inserted or re-sorted one at a time need the
// rule spelled out to land where a full sort would put them.
#ifndef RUXSTATSORTPROXY_H
#define RUXSTATSORTPROXY_H

#include <QSortFilterProxyModel>

class RuxstatSortProxy : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    explicit RuxstatSortProxy(QObject *parent = nullptr);

  protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};

#endif
