// The server's data sources, one row per record; the raw values answer
// Qt::UserRole so that sorting compares numbers and times. The rows are the
// model's own copy of the poller's records, updated row by row on every
// sourcesChanged(), keyed by source name.
#ifndef RUXSTATSOURCESMODEL_H
#define RUXSTATSOURCESMODEL_H

#include <vector>

#include "rux.h"
#include "ruxstatrecordmodel.h"

class Ruxstatter;

class RuxstatSourcesModel : public RuxstatRecordModel {
    Q_OBJECT
  public:
    explicit RuxstatSourcesModel(QObject *parent = nullptr);
    void setRuxstatter(Ruxstatter *ruxstatter);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    // Asked from inside Qt's frames (a table's paint, a sort), which run no
    // cleanup: a text that memory cut short is answered as nothing and
    // counted, so that the view draws it again later.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const
        noexcept override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const noexcept override;
    bool valuesMoveWithTime(int column) const override;

  signals:
    // After every update: the latency texts of all rows have moved on.
    void refreshed();

  public slots:
    // Takes the poller's current sources and signals what changed.
    void update();

  private:
    QVariant headerText(int section, Qt::Orientation orientation, int role) const;
    QVariant cellData(const QModelIndex &index, int role) const;
    Ruxstatter *m_ruxstatter = nullptr;
    std::vector<RingSource> m_rows;
    // The time latencies are measured against: the time of the last
    // update, the same for every row, so that sorting by latency compares
    // like with like.
    double m_now = 0;
};

#endif
