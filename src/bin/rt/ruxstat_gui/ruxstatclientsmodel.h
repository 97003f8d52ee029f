// The server's connected clients, one row per record; the raw values answer
// Qt::UserRole so that sorting compares them. The rows are the model's own
// copy of the poller's records, updated row by row on every
// clientsChanged(), keyed by the client's thread, process, address, start
// time and command.
#ifndef RUXSTATCLIENTSMODEL_H
#define RUXSTATCLIENTSMODEL_H

#include <vector>

#include "rux.h"
#include "ruxstatrecordmodel.h"

class Ruxstatter;

class RuxstatClientsModel : public RuxstatRecordModel {
    Q_OBJECT
  public:
    explicit RuxstatClientsModel(QObject *parent = nullptr);
    void setRuxstatter(Ruxstatter *ruxstatter);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    // Asked from inside Qt's frames (a table's paint, a sort), which run no
    // cleanup: a text that memory cut short is answered as nothing and
    // counted, so that the view draws it again later.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const
        noexcept override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const noexcept override;

  public slots:
    // Takes the poller's current clients and signals what changed.
    void update();

  private:
    QVariant headerText(int section, Qt::Orientation orientation, int role) const;
    QVariant cellData(const QModelIndex &index, int role) const;
    Ruxstatter *m_ruxstatter = nullptr;
    std::vector<RingClient> m_rows;
};

#endif
