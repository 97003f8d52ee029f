// The server summary as 36 rows of display texts, one per value.
#ifndef RUXSTATSUMMARYMODEL_H
#define RUXSTATSUMMARYMODEL_H

#include <QAbstractListModel>
#include <QHash>
#include <QString>

class Ruxstatter;

// Each value is a row number in RuxstatSummaryModel, from 0 to 35. Adding or moving an entry
// changes rowCount's meaning, the bound in data and the right-aligned range from
// SummaryInPacketRate to SummaryOutStashRate, which must stay adjacent.
enum RuxstatSummaryType {
    SummaryRingSize,
    SummaryMaxPackets,
    SummaryMaxSources,
    SummaryNumClients,
    SummaryNumSources,
    SummaryStarted,
    SummaryRunTime,
    SummaryAux1,
    SummaryPid,
    SummaryAddress,
    SummaryPort,
    SummaryServerName,
    SummaryOpens,
    SummaryCloses,
    SummaryRejections,
    SummaryErrors,
    SummaryHostDirectory,
    SummaryHost,
    SummaryDirectory,
    SummaryCpu,
    SummaryInPacketRate,
    SummaryOutPacketRate,
    SummaryInByteRate,
    SummaryOutByteRate,
    SummaryInStashRate,
    SummaryOutStashRate,
    SummaryMaxLag,
    SummaryAux2,
    SummaryAux3,
    SummaryReaping,
    SummaryStalled,
    SummaryUser,
    SummaryVersion,
    SummaryInitialized,
    SummaryAux4,
    SummaryAux5,
};

// A read-only list of formatted summary values. It shows nothing until setRuxstatter is called,
// and it is reset on every summaryChanged.
class RuxstatSummaryModel : public QAbstractListModel {
    Q_OBJECT
  public:
    explicit RuxstatSummaryModel(QObject *parent = nullptr);

    void setRuxstatter(Ruxstatter *ruxstatter);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Gives the column-0 index of the row that the enum value names, so callers can read by
    // meaning instead of by number.
    QModelIndex enumdIndex(RuxstatSummaryType type) const;
    QVariant enumdData(RuxstatSummaryType type, int role = Qt::DisplayRole) const;

    // Whether the values are the last ones the server sent before its
    // summary query began to fail.
    bool stale() const;

    // Static, so it can format a size or rate without a model.
    static QString scaledString(double value, QString unit, int pad);

  private:
    // Not owned by the model. While it is null, data returns an empty QVariant for every row.
    Ruxstatter *m_ruxstatter = nullptr;
    // Maps a port number to a configured server name.
    QHash<int, QString> m_serverNames;
};

#endif
