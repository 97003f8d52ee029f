// Main window of the status program: builds the poller, the clock, the
// models and views, wires them together and runs the poller and the clock
// in threads of their own, which it stops and joins again when it goes.
#ifndef MWRUXSTATGUI_H
#define MWRUXSTATGUI_H

#include <QImage>
#include <QMainWindow>
#include <QMessageBox>
#include <QPrinter>
#include <QSet>
#include <QStringList>
#include <QThread>

#include "clockupdater.h"
#include "ruxstatclientsmodel.h"
#include "ruxstatconfig.h"
#include "ruxstatsortproxy.h"
#include "ruxstatsourcesmodel.h"
#include "ruxstatsummarymodel.h"
#include "ruxstatter.h"
#include "ui_mwruxstatgui.h"

class MWRuxstatGui : public QMainWindow {
    Q_OBJECT
  public:
    // args: the command line (the application's when empty).
    explicit MWRuxstatGui(QWidget *parent = nullptr, QStringList args = QStringList());
    ~MWRuxstatGui();

    Ui_MWRuxstatGui *form() { return ui; }
    Ruxstatter *ruxstatter() { return m_ruxstatter; }
    ClockUpdater *clock() { return m_clock; }
    RuxstatSortProxy *sourcesProxy() { return m_sourcesProxy; }
    RuxstatSortProxy *clientsProxy() { return m_clientsProxy; }
    RuxstatSummaryModel *summaryModel() { return m_summaryModel; }
    // Error boxes opened so far (one at a time, never modal) and the
    // messages put in them (a message of the kind a box already tells
    // replaces it there and does not count).
    int errorBoxesShown() const { return m_errorBoxes; }
    int errorsShown() const { return m_errorsShown; }

    // Where a printed image of the given size goes on a page whose
    // viewport is given: scaled to fit, proportions kept, at the corner.
    static QRect printTarget(QSize image, QRect viewport);
    // Prints the window's picture on printer as the Print action does once
    // its dialog is accepted; empty when it was printed, else the message
    // that says why not (memory short for the picture or for a part of it:
    // refused, an old file left as it was).
    QString printWindow(QPrinter *printer);
    // Prints image on printer as the Print action does; empty when it was
    // printed, else the message that says why not.
    static QString printImage(QPrinter *printer, const QImage &image);
    // The same on a printer's device (printImage's way for a printer that
    // is not a PDF file; printerName is the one said when it fails).
    static QString printImageOn(QPaintDevice *device, const QString &printerName, const QImage &image);

  public slots:
    void errorString(QString err);

  private slots:
    void updateSummary();
    void updateClock(QString clockTimeString);
    void on_actionPrint_triggered();
    void on_actionQuit_triggered();

  private:
    // Starts a worker's thread; false, after saying so (standard error and
    // a box), when no thread could be created. purpose ends the message
    // "ruxstat_gui: no thread could be started ...".
    bool startThread(QThread *thread, const char *purpose);
    void reportUnstartedThread(const char *purpose);

    Ui_MWRuxstatGui *ui;
    QThread *m_ruxstatterThread;
    QThread *m_clockThread;
    ClockUpdater *m_clock;
    Ruxstatter *m_ruxstatter;
    RuxstatSummaryModel *m_summaryModel;
    RuxstatClientsModel *m_clientsModel;
    RuxstatSourcesModel *m_sourcesModel;
    RuxstatSortProxy *m_clientsProxy;
    RuxstatSortProxy *m_sourcesProxy;
    RuxstatConfig *m_config;
    // The open error box (null when none) and its messages, oldest first.
    QMessageBox *m_errorBox = nullptr;
    QStringList m_errors;
    int m_errorBoxes = 0;
    int m_errorsShown = 0;
};

#endif
