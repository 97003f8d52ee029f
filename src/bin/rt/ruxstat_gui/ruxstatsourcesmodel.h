// The server's data sources, one row per record of the poller's copy; the
// raw values answer Qt::UserRole so that sorting compares numbers and times.
#ifndef RUXSTATSOURCESMODEL_H
#define RUXSTATSOURCESMODEL_H

#include <QAbstractTableModel>

class Ruxstatter;

class RuxstatSourcesModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit RuxstatSourcesModel(QObject *parent = nullptr);
    void setRuxstatter(Ruxstatter *ruxstatter);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

  private:
    Ruxstatter *m_ruxstatter = nullptr;
};

#endif
