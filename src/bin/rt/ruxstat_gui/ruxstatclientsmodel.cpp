/*
 * Shows the connected clients of a ring-buffer server as table rows. update() copies the poller's
 * records under its mutex and hands them to syncRows(), which uses clientKey() as each client's
 * identity and clientColumns() as the per-column difference, so the views keep their selection and
 * scroll position across polls. data() and headerData() reach cellData() and headerText() through
 * answerOrNothing(). The column numbers are one scheme across the bits of clientColumns(), the
 * header list and cellData()'s switch, so a column added or moved must change all three.
 */
#include "ruxstatclientsmodel.h"

#include <stdlib.h>
#include <string.h>

#include <cmath>

#include <QMutexLocker>
#include <QRegularExpression>

#include "basekit.h"
#include "ruxstatconfig.h"
#include "ruxstatter.h"
#include "ruxstattext.h"

static const int kAlignRight = int(Qt::AlignRight | Qt::AlignVCenter);

// A per-cent value with one decimal (of the value as it came, single
// precision or not), or the mark of one that is not a number.
static QString percent(double value)
{
    // A NaN or infinity never reaches the fixed-decimal formatter; notFinite() gives its mark
    // instead.
    if (!std::isfinite(value)) return ruxstattext::notFinite(value);
    return ruxstattext::fixed(value, 1) + "%";
}

RuxstatClientsModel::RuxstatClientsModel(QObject *parent) : RuxstatRecordModel(parent) {}

void RuxstatClientsModel::setRuxstatter(Ruxstatter *ruxstatter)
{
    m_ruxstatter = ruxstatter;
    // update() runs at once as well as on every later clientsChanged(), so the rows are filled
    // before the poller next signals.
    connect(ruxstatter, &Ruxstatter::clientsChanged, this, &RuxstatClientsModel::update);
    update();
}

// A connection: the server's thread for it, the process, where it comes
// from, when it began and what it runs.
static QByteArray clientKey(const RingClient &c)
{
    // The key is the raw bytes of thread, pid, address and start time, followed by the command
    // only up to its terminating NUL, so bytes left after the NUL never split one client into two.
    // who and hostName are not part of it, so a host name that arrives later changes the values of
    // the same row rather than making a new row.
    QByteArray k;
    k.append((const char *)&c.thread, sizeof(c.thread));
    k.append((const char *)&c.pid, sizeof(c.pid));
    k.append((const char *)&c.address, sizeof(c.address));
    k.append((const char *)&c.started, sizeof(c.started));
    k.append(c.command, (int)strnlen(c.command, sizeof(c.command)));
    return k;
}

// The columns whose values differ between two states of one client.
static quint32 clientColumns(const RingClient &a, const RingClient &b)
{
    // Fields are compared byte for byte, floats included: a NaN that keeps its bits counts as
    // unchanged, while 0.0 against -0.0 counts as a change.
    auto differ = [](const void *x, const void *y, size_t n) { return memcmp(x, y, n) != 0; };
    quint32 c = 0;
    if (differ(a.perm, b.perm, sizeof(a.perm))) c |= 1u << 0;
    if (differ(&a.started, &b.started, sizeof(a.started))) c |= 1u << 1;
    if (differ(a.command, b.command, sizeof(a.command))) c |= 1u << 2;
    if (differ(a.who, b.who, sizeof(a.who))) c |= 1u << 3;
    if (differ(a.hostName, b.hostName, sizeof(a.hostName))) c |= 1u << 4;
    if (a.pid != b.pid) c |= 1u << 5;
    if (differ(&a.cpu, &b.cpu, sizeof(a.cpu))) c |= 1u << 6;
    if (differ(&a.pktRate, &b.pktRate, sizeof(a.pktRate))) c |= 1u << 7;
    if (differ(&a.kbRate, &b.kbRate, sizeof(a.kbRate))) c |= 1u << 8;
    if (a.pktid != b.pktid) c |= 1u << 9;
    if (differ(&a.lag, &b.lag, sizeof(a.lag))) c |= 1u << 10;
    if (a.thread != b.thread) c |= 1u << 11;
    if (differ(a.select, b.select, sizeof(a.select))) c |= 1u << 12;
    if (differ(a.reject, b.reject, sizeof(a.reject))) c |= 1u << 13;
    return c;
}

void RuxstatClientsModel::update()
{
    // Without a poller there are no rows and nothing to update.
    if (m_ruxstatter == nullptr) return;
    std::vector<RingClient> next;
    {
        // The lock covers only the copy; syncRows() and the views' handling of its signals run
        // after it is released.
        QMutexLocker g(m_ruxstatter->mutex());
        if (m_ruxstatter->clients() != nullptr)
            next.assign(m_ruxstatter->clients(), m_ruxstatter->clients() + m_ruxstatter->numClients());
    }
    // When the poller has no clients, next stays empty and every row is removed.
    syncRows(m_rows, next, clientKey, clientColumns);
}

int RuxstatClientsModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid()) return 0;
    return (int)m_rows.size();
}

int RuxstatClientsModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 11; }

QVariant RuxstatClientsModel::headerText(int section, Qt::Orientation orientation, int role) const
{
    static const char *headers[] = {"Perm", "Started", "Command", "Who",   "Host",   "PID",   "CPU",
                                    "Pkts/s", "kB/s", "Pktid", "Lag", "Thread", "Select", "Reject"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 14) return QVariant();
    return QString(headers[section]);
}

QVariant RuxstatClientsModel::headerData(int section, Qt::Orientation orientation, int role) const noexcept
{
    return answerOrNothing([&] { return headerText(section, orientation, role); });
}

QVariant RuxstatClientsModel::data(const QModelIndex &index, int role) const noexcept
{
    return answerOrNothing([&] { return cellData(index, role); });
}

QVariant RuxstatClientsModel::cellData(const QModelIndex &index, int role) const
{
    if (!index.isValid() || m_ruxstatter == nullptr) return QVariant();
    int col = index.column();
    bool display = role == Qt::DisplayRole;
    // Columns 5 to 11 (PID through Thread) are right-aligned; all other columns use the view's
    // default alignment.
    if (role == Qt::TextAlignmentRole) return (col >= 5 && col <= 11) ? QVariant(kAlignRight) : QVariant();
    // Only three roles are answered: the display text, Qt::UserRole (the value a sort compares),
    // and a tooltip on the Command column alone.
    if (!(display || role == Qt::UserRole || (role == Qt::ToolTipRole && col == 2))) return QVariant();

    if (index.row() >= (int)m_rows.size()) return QVariant();
    const RingClient &c = m_rows[(size_t)index.row()];
    switch (col) {
    case 0:
        // Only the exact text "r" reads as "read"; anything else shows as "write". The sort value
        // is the first character as a signed number.
        if (display) return strcmp(c.perm, "r") == 0 ? QString("read") : QString("write");
        return (int)(signed char)c.perm[0];
    case 1: {
        if (!display) return c.started;
        return "  " + ruxstattext::timeText(c.started, RsCnf->par.time_format_columns) + "  ";
    }
    case 2: {
        QString command = QString::fromLocal8Bit(c.command);
        if (role == Qt::UserRole) return command;
        if (!display) return ruxstattext::visible(command);
        static const QRegularExpression args("(?s) .*"), dirs("(?s)^.*/");
        // Arguments are cut off before directories, and the order matters. For "/usr/bin/foo -x
        // /a/b", dropping " -x /a/b" leaves "/usr/bin/foo" and then "foo". Cutting up to the last
        // slash first would leave "b". (?s) lets the dot match newlines inside the command as
        // well.
        return ruxstattext::visible(command.remove(args).remove(dirs));
    }
    // Texts the server (or a resolver) sent: what sorts is the text as it
    // came, what shows has its control characters made visible.
    case 3: return display ? ruxstattext::visibleLocal8Bit(c.who) : QString::fromLocal8Bit(c.who);
    case 4: return display ? ruxstattext::visibleLocal8Bit(c.hostName) : QString::fromLocal8Bit(c.hostName);
    case 5: return c.pid;
    case 6: return display ? QVariant(percent(c.cpu)) : QVariant(c.cpu);
    case 7: return display ? QVariant(ruxstattext::fixed(c.pktRate, 3)) : QVariant(c.pktRate);
    case 8: return display ? QVariant(ruxstattext::fixed(c.kbRate, 3)) : QVariant(c.kbRate);
    case 9: return c.pktid;
    // The lag is held as a fraction and shown as a percentage: 0.25 is shown as 25 per cent.
    case 10: return display ? QVariant(percent(c.lag * 100.0f)) : QVariant(c.lag);
    case 11: return (uint)c.thread;
    case 12: return display ? ruxstattext::visibleLocal8Bit(c.select) : QString::fromLocal8Bit(c.select);
    case 13: return display ? ruxstattext::visibleLocal8Bit(c.reject) : QString::fromLocal8Bit(c.reject);
    }
    return QVariant();
}
