// The poller: holds at most one server connection, queries it on every
// timer tick or on request, and keeps copies of the replies that the
// models read under m_mutex.
#ifndef RUXSTATTER_H
#define RUXSTATTER_H

#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

#include "dnsinquisitor.h"
#include "rux.h"

class Ruxstatter : public QObject {
    Q_OBJECT
  public:
    Ruxstatter();
    ~Ruxstatter();

    // Readers take mutex() for as long as they use what the other
    // accessors return.
    QMutex *mutex() { return &m_mutex; }
    QString ruxName() const { return m_ruxName; }
    double when() const { return m_when; }
    // Whether the last summary query failed: the summary copy is then the
    // last one the server sent (or the null record when none came since the
    // server was opened), and summaryWhen() tells when it came (0: never).
    bool stale() const { return m_stale; }
    double summaryWhen() const { return m_summaryWhen; }
    const RingStatus *summary() const { return m_summaryStat; }
    int numClients() const { return m_numClients; }
    int numSources() const { return m_numSources; }
    const RingClient *clients() const { return m_clientsStat; }
    const RingSource *sources() const { return m_sourcesStat; }
    DNSInquisitor *dns() { return m_dns; }
    QTimer *timer() { return m_timer; }

    static const RingStatus s_summaryStatNull;

  signals:
    void error(QString err);
    void summaryChanged();
    void clientsChanged();
    void sourcesChanged();

  public slots:
    void run();
    void refresh();
    void changeRux(QString ruxname);
    void changeTimerInterval(QString interval);
    // Caller holds m_mutex; the change signals follow when the poller next
    // runs without it (at the latest with the next refresh).
    void close();
    // Stops the timer and closes the server, in the poller's own thread,
    // before that thread ends.
    void shutdown();

  private:
    // The error text for a failed ring client call: the program's own line,
    // then why the client failed (what it queued since serial).
    static QString failure(const QString &what, long serial);
    // Sends the change signals of a close() made under the mutex.
    void signalClose();

    QMutex m_mutex;
    QString m_ruxName;
    double m_when = 0;
    double m_summaryWhen = 0;
    bool m_stale = false;
    bool m_closeToSignal = false;
    int m_numClients = 0;
    int m_numSources = 0;
    RingStatus *m_summaryStat = nullptr;
    RingClient *m_clientsStat = nullptr;
    RingSource *m_sourcesStat = nullptr;
    QTimer *m_timer;
    int m_ruxFd = -1;
    DNSInquisitor *m_dns;
};

#endif
