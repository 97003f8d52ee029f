/*
 * Turns the server summary held by a Ruxstatter into 36 rows of display text, one per
 * RuxstatSummaryType value. Each read locks the Ruxstatter's mutex and formats one field of its
 * RingStatus, so a model reading never sees a record halfway through being replaced. Each
 * summaryChanged signal resets the model, and views then read again through enumdData. Rates and
 * sizes are scaled to k to Y prefixes, counts are grouped with commas, times become dates or
 * intervals, and texts are made visible.
 */
#include "ruxstatsummarymodel.h"

#include <stdlib.h>

#include <cmath>

#include <QLocale>
#include <QMutexLocker>
#include <QRegularExpression>

#include "basekit.h"
#include "rux.h"
#include "ruxstatconfig.h"
#include "ruxstatter.h"
#include "ruxstattext.h"
#include "sysdep.h"

// Texts from the platform's formatting calls, freed at once. A time of
// zero or less is one nobody sent (the null record's): it reads "-" rather
// than a date in 1970.
static QString timeText(double epoch, const char *format)
{
    if (epoch <= 0) return QString("-");
    return ruxstattext::timeText(epoch, format);
}

// Infinite or NaN seconds get the non-finite mark. Otherwise the text from time_interval_to_text
// is converted and then freed, and a null result gives an empty string.
static QString intervalText(double seconds)
{
    if (!std::isfinite(seconds)) return ruxstattext::notFinite(seconds);
    char *t = time_interval_to_text(seconds);
    QString s = QString::fromLocal8Bit(t ? text_trim(t) : "");
    free(t);
    return s;
}

// A per-cent value with one decimal, or the mark of one that is not a number.
static QString percent(double value)
{
    if (!std::isfinite(value)) return ruxstattext::notFinite(value);
    return ruxstattext::fixed(value, 1) + "%";
}

// A fixed US English locale groups digits with commas whatever the system locale is, so 2147483647
// reads "2,147,483,647". The null record's -1 reads "-1".
static QString localeNumber(qlonglong v)
{
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(v);
}

// Server names are loaded once, here. Names configured later are not seen until a new model is
// built.
RuxstatSummaryModel::RuxstatSummaryModel(QObject *parent)
    : QAbstractListModel(parent), m_serverNames(RuxstatConfig::loadServerNames())
{
}

void RuxstatSummaryModel::setRuxstatter(Ruxstatter *ruxstatter)
{
    m_ruxstatter = ruxstatter;
    // The two connections run in the order they were made, so each summaryChanged calls
    // beginResetModel and then endResetModel, and attached views re-read every row.
    connect(ruxstatter, &Ruxstatter::summaryChanged, this, &RuxstatSummaryModel::beginResetModel);
    connect(ruxstatter, &Ruxstatter::summaryChanged, this, &RuxstatSummaryModel::endResetModel);
}

// The row count is fixed at the number of enum entries, 0 through 35, whether or not a Ruxstatter
// is attached.
int RuxstatSummaryModel::rowCount(const QModelIndex &) const { return 36; }

QVariant RuxstatSummaryModel::headerData(int, Qt::Orientation, int) const { return QVariant(); }

// Values below 1000 keep their own unit with three decimals. Larger values use the first band
// whose limit they are under. For example, 2500000 is not under 1e6 but is under 1e9, so it is
// divided by 1e6 and reads "2.500" plus pad blanks, then " MPkts/s". The pad lines up units that
// have no prefix with units that have one.
QString RuxstatSummaryModel::scaledString(double value, QString unit, int pad)
{
    static const struct {
        double below, divisor;
        const char *prefix;
    } bands[] = {{1e6, 1e3, "k"},   {1e9, 1e6, "M"},   {1e12, 1e9, "G"},  {1e15, 1e12, "T"},
                 {1e18, 1e15, "P"}, {1e21, 1e18, "E"}, {1e24, 1e21, "Z"}, {1e27, 1e24, "Y"}};
    QString blanks(pad, ' ');
    // A value that is not a number is none of the bands (every comparison
    // with it is false): it read "<Overflow>". Infinity overflows as any
    // value past the last band; a large negative value (which no rate or
    // size should be) keeps a bounded width.
    if (std::isnan(value)) return ruxstattext::notFinite(value);
    // Negative values also fall here, since they are below 1000.
    if (value < 1000) return ruxstattext::fixed(value, 3) + blanks + " " + unit;
    for (const auto &b : bands)
        if (value < b.below) return QString::number(value / b.divisor, 'f', 3) + blanks + " " + b.prefix + unit;
    return "<Overflow> " + unit;
}

bool RuxstatSummaryModel::stale() const
{
    if (m_ruxstatter == nullptr) return false;
    QMutexLocker g(m_ruxstatter->mutex());
    return m_ruxstatter->stale();
}

QModelIndex RuxstatSummaryModel::enumdIndex(RuxstatSummaryType type) const { return index((int)type, 0); }

QVariant RuxstatSummaryModel::enumdData(RuxstatSummaryType type, int role) const
{
    return data(enumdIndex(type), role);
}

QVariant RuxstatSummaryModel::data(const QModelIndex &index, int role) const
{
    // The bound of 35 and the row count of 36 must match the enum's length.
    if (!index.isValid() || index.row() < 0 || index.row() > 35 || m_ruxstatter == nullptr) return QVariant();
    int row = index.row();
    if (role == Qt::TextAlignmentRole) {
        // The six rate rows are adjacent in the enum, 20 through 25, so a single range covers
        // them.
        if (row >= SummaryInPacketRate && row <= SummaryOutStashRate) return int(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant();
    }
    if (role != Qt::DisplayRole) return QVariant();

    QMutexLocker g(m_ruxstatter->mutex());
    // The reference is used only while the mutex is held, because the Ruxstatter frees and
    // replaces this record under the same mutex.
    const RingStatus &s = *m_ruxstatter->summary();
    const char *full = RsCnf->par.time_format_full;
    switch ((RuxstatSummaryType)row) {
    case SummaryRingSize: return scaledString(ring_size_bytes(s.ringSize), "Bytes", 0);
    case SummaryMaxPackets: return localeNumber(s.maxPackets);
    case SummaryMaxSources: return localeNumber(s.maxSources);
    case SummaryNumClients: return localeNumber(s.numClients);
    case SummaryNumSources: return localeNumber(s.numSources);
    case SummaryStarted: return timeText(s.started, full);
    case SummaryRunTime: {
        // A stale summary's run time is the one it had when it came.
        if (!std::isfinite(s.started)) return ruxstattext::notFinite(s.started);
        if (s.started <= 0) return QString("-");
        // The flag and the time are read directly on the Ruxstatter. Calling this model's stale()
        // would try to take the mutex that is already held here.
        double now = m_ruxstatter->stale() && m_ruxstatter->summaryWhen() > 0 ? m_ruxstatter->summaryWhen() : time_now();
        return intervalText(now - s.started);
    }
    case SummaryAux1: return s.aux1;
    case SummaryPid: return s.pid;
    case SummaryAddress: {
        // The four bytes of the address are printed in the order they are stored in memory.
        const unsigned char *b = (const unsigned char *)&s.address;
        return QString("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
    }
    case SummaryPort: return s.port;
    case SummaryServerName: {
        auto it = m_serverNames.constFind(s.port);
        if (it != m_serverNames.constEnd()) return it.value();
        // With no configured name for the port, the port number itself is shown.
        return s.port;
    }
    case SummaryOpens: return localeNumber(s.opens);
    case SummaryCloses: return localeNumber(s.closes);
    case SummaryRejections: return localeNumber(s.rejections);
    case SummaryErrors: return localeNumber(s.errors);
    case SummaryHostDirectory: return ruxstattext::visibleLocal8Bit(s.hostDirectory);
    // (Made visible after the cut, so that a newline does not end the match.)
    case SummaryHost: return ruxstattext::visible(QString::fromLocal8Bit(s.hostDirectory).remove(QRegularExpression("(?s):.*")));
    // The greedy ".*:" removes everything up to the last colon, so "alpha:/data/ring" gives
    // "/data/ring" and "a:b:c" gives "c".
    case SummaryDirectory: return ruxstattext::visible(QString::fromLocal8Bit(s.hostDirectory).remove(QRegularExpression("(?s).*:")));
    // The stored value is multiplied by 100, so 0.123 reads "12.3%".
    case SummaryCpu: return percent((double)s.cpu * 100.0);
    case SummaryInPacketRate: return scaledString(s.inPacketRate, "Pkts/s", 2);
    case SummaryOutPacketRate: return scaledString(s.outPacketRate, "Pkts/s", 2);
    case SummaryInByteRate: return scaledString(s.inByteRate, "Bytes/s", 0);
    case SummaryOutByteRate: return scaledString(s.outByteRate, "Bytes/s", 0);
    case SummaryInStashRate: return scaledString(s.inStashRate, "Pkts/s", 2);
    case SummaryOutStashRate: return scaledString(s.outStashRate, "Pkts/s", 2);
    case SummaryMaxLag: return percent((double)s.maxLag * 100.0);
    case SummaryAux2: return s.aux2;
    case SummaryAux3: return (int)s.aux3;
    case SummaryReaping: return localeNumber(s.reaping);
    case SummaryStalled: return localeNumber(s.stalled);
    case SummaryUser: return ruxstattext::visibleLocal8Bit(s.user);
    case SummaryVersion: return ruxstattext::visibleLocal8Bit(s.version);
    case SummaryInitialized: return timeText(s.initialized, full);
    case SummaryAux4: return s.aux4;
    case SummaryAux5: return localeNumber(s.aux5);
    }
    return QVariant();
}
