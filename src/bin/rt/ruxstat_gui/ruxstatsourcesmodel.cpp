#include "ruxstatsourcesmodel.h"

#include <stdlib.h>

#include <cmath>

#include <QMutexLocker>
#include <string.h>

#include "basekit.h"
#include "ruxstatconfig.h"
#include "ruxstatter.h"
#include "ruxstattext.h"
#include "sysdep.h"

static const int kAlignRight = int(Qt::AlignRight | Qt::AlignVCenter);

RuxstatSourcesModel::RuxstatSourcesModel(QObject *parent) : RuxstatRecordModel(parent) {}

void RuxstatSourcesModel::setRuxstatter(Ruxstatter *ruxstatter)
{
    m_ruxstatter = ruxstatter;
    connect(ruxstatter, &Ruxstatter::sourcesChanged, this, &RuxstatSourcesModel::update);
    update();
}

// The name's bytes where they are, not copied nor allocated: the keys live
// only while the rows are matched, and the records stay put meanwhile
// (100,000 copies a poll cost the GUI thread some 15 ms).
static QLatin1String sourceKey(const RingSource &s)
{
    return QLatin1String(s.name, (int)strnlen(s.name, sizeof(s.name)));
}

// The columns whose values differ between two states of one source (its
// name is its identity and never differs).
static quint32 sourceColumns(const RingSource &a, const RingSource &b)
{
    quint32 c = 0;
    if (a.packets != b.packets) c |= 1u << 1;
    if (a.bytes != b.bytes) c |= 1u << 2;
    if (memcmp(&a.oldest, &b.oldest, sizeof(a.oldest)) != 0) c |= 1u << 3;
    if (memcmp(&a.newest, &b.newest, sizeof(a.newest)) != 0) c |= 1u << 4 | 1u << 5;
    return c;
}

bool RuxstatSourcesModel::valuesMoveWithTime(int column) const { return column == 5; }

void RuxstatSourcesModel::update()
{
    if (m_ruxstatter == nullptr) return;
    std::vector<RingSource> next;
    {
        QMutexLocker g(m_ruxstatter->mutex());
        if (m_ruxstatter->sources() != nullptr)
            next.assign(m_ruxstatter->sources(), m_ruxstatter->sources() + m_ruxstatter->numSources());
    }
    // Latencies are measured against the time of this update for every
    // row, so that the shown values and the order agree.
    m_now = time_now();
    syncRows(m_rows, next, sourceKey, sourceColumns);
    // Every latency grew by the same time, which moves no row: the views
    // only need to draw the new texts (a dataChanged of the whole column
    // would make them fit the column to 10,000 rows again).
    emit refreshed();
}

int RuxstatSourcesModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid()) return 0;
    return (int)m_rows.size();
}

int RuxstatSourcesModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 6; }

QVariant RuxstatSourcesModel::headerText(int section, Qt::Orientation orientation, int role) const
{
    static const char *headers[] = {"Source name", "kpkts", "MBytes", "Oldest", "Newest", "Latency"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 6) return QVariant();
    return QString(headers[section]);
}

static QString columnTime(double epoch)
{
    return "  " + ruxstattext::timeText(epoch, RsCnf->par.time_format_columns) + "  ";
}

QVariant RuxstatSourcesModel::headerData(int section, Qt::Orientation orientation, int role) const noexcept
{
    return answerOrNothing([&] { return headerText(section, orientation, role); });
}

QVariant RuxstatSourcesModel::data(const QModelIndex &index, int role) const noexcept
{
    return answerOrNothing([&] { return cellData(index, role); });
}

QVariant RuxstatSourcesModel::cellData(const QModelIndex &index, int role) const
{
    if (!index.isValid() || m_ruxstatter == nullptr) return QVariant();
    if (role != Qt::DisplayRole && role != Qt::UserRole && role != Qt::TextAlignmentRole) return QVariant();
    int col = index.column();
    if (role == Qt::TextAlignmentRole) return (col == 1 || col == 2) ? QVariant(kAlignRight) : QVariant();

    if (index.row() >= (int)m_rows.size()) return QVariant();
    const RingSource &s = m_rows[(size_t)index.row()];
    bool display = role == Qt::DisplayRole;
    switch (col) {
    case 0: return display ? ruxstattext::visibleLocal8Bit(s.name) : QString::fromLocal8Bit(s.name);
    case 1: return display ? QVariant(QString::number(s.packets / 1024.0, 'f', 3)) : QVariant((uint)s.packets);
    case 2: return display ? QVariant(QString::number(s.bytes / 1048576.0, 'f', 3)) : QVariant((uint)s.bytes);
    case 3: return display ? QVariant(columnTime(s.oldest)) : QVariant(s.oldest);
    case 4: return display ? QVariant(columnTime(s.newest)) : QVariant(s.newest);
    case 5: {
        double latency = m_now - s.newest;
        if (!display) return latency;
        if (!std::isfinite(latency)) return ruxstattext::notFinite(latency);
        char *t = time_interval_to_text(latency);
        QString text = QString::fromLocal8Bit(t ? text_trim(t) : "");
        free(t);
        return text;
    }
    }
    return QVariant();
}
