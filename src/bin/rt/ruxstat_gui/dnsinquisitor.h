// Turns client addresses into host names without ever making the poller
// wait: lookup() answers at once (a cached name, or the dotted quad while
// the address waits), and a thread of its own resolves the waiting ones.
#ifndef DNSINQUISITOR_H
#define DNSINQUISITOR_H

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QWaitCondition>

class DNSInquisitor : public QObject {
    Q_OBJECT
  public:
    DNSInquisitor();
    // Stops and joins the lookup thread (a lookup in progress finishes first).
    ~DNSInquisitor();

    QString lookup(quint32 address);
    // Addresses waiting for resolution or being resolved (for tests).
    int pendingCount();

  public slots:
    void setHost(QString host);
    void run();

  private:
    QThread *m_thread;
    QString m_localHost;
    QHash<quint32, QString> m_cache;
    QList<quint32> m_pending;
    QMutex m_lock;
    QWaitCondition m_wake;
    bool m_stop = false;
    bool m_resolving = false;
};

#endif
