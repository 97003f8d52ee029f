// Sends the formatted wall-clock time to the window once a second, from a
// thread of its own.
#ifndef CLOCKUPDATER_H
#define CLOCKUPDATER_H

#include <QObject>
#include <QString>
#include <QTimer>

class ClockUpdater : public QObject {
    Q_OBJECT
  public:
    ClockUpdater();

  signals:
    void timeChanged(QString clockTimeString);

  public slots:
    void run();
    void update();
    // Stops the timer in the clock's own thread before the thread ends.
    void stop();

  private:
    QTimer *m_timer = nullptr;
    QString m_clockTimeString;
};

#endif
