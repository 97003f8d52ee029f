#include "mwruxstatgui.h"

#include <atomic>
#include <climits>
#include <initializer_list>
#include <string.h>
#include <stdio.h>
#include <stdlib.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <algorithm>
#include <memory>
#include <new>

#include "ZQ_DrawingShort.h"
#include "ZQ_ImageRows.h"
#include "ZQ_PageBytes.h"
#include "ZQ_PaintGuard.h"
#include "basekit.h"
#include "ruxstatsortproxy.h"
#include "ruxstattext.h"
#include "sysdep.h"

static QString fullTime(double epoch)
{
    return ruxstattext::timeText(epoch, RsCnf->par.time_format_full);
}

MWRuxstatGui::MWRuxstatGui(QWidget *parent, QStringList args) : QMainWindow(parent), ui(new Ui_MWRuxstatGui)
{
    m_ruxstatterThread = new QThread;
    m_clockThread = new QThread;
    m_clock = new ClockUpdater;
    m_ruxstatter = new Ruxstatter;
    m_summaryModel = new RuxstatSummaryModel(this);
    m_clientsModel = new RuxstatClientsModel(this);
    m_sourcesModel = new RuxstatSourcesModel(this);
    m_clientsProxy = new RuxstatSortProxy(this);
    m_sourcesProxy = new RuxstatSortProxy(this);
    m_config = new RuxstatConfig;
    RsCnf = m_config;

    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption pfOption("p", "Parameter File.", "pfname", "ruxstat_gui");
    QCommandLineOption clientsOption("c", "Start up showing Clients tab.");
    QCommandLineOption sourcesOption("s", "Start up showing Sources tab.");
    parser.addOption(pfOption);
    parser.addOption(clientsOption);
    parser.addOption(sourcesOption);
    parser.addPositionalArgument("ruxname", QCoreApplication::translate("main", "Ruxserver to open"));
    if (args.isEmpty())
        parser.process(*QCoreApplication::instance());
    else
        parser.process(args);

    // Messages for the user go through errorString, queued: they show once
    // the event loop runs, after the window, rather than in the middle of
    // its construction.
    connect(m_ruxstatter, &Ruxstatter::error, this, &MWRuxstatGui::errorString, Qt::QueuedConnection);

    const QByteArray pfName = parser.value(pfOption).toLocal8Bit();
    ParamSet *pf = nullptr;
    long serial = log_queue_serial();
    if (param_read_file(pfName.constData(), &pf) == 0 && pf != nullptr) {
        m_config->configure(pf);
        param_free(pf);
    } else {
        // Without the file the window has no update intervals and would
        // only say that the default one is unsupported: say why.
        char *why = log_take_own_since(serial);
        QString reason = QString::fromLocal8Bit(why ? why : "").trimmed();
        free(why);
        QString message;
        if (reason.isEmpty()) {
            // The reader passes over what is not a plain file as if it
            // were not there; a directory of that name is what the user
            // should hear of, not that nothing was found.
            char *places = param_file_places(pfName.constData());
            for (const QString &place : QString::fromLocal8Bit(places ? places : "").split(", ", Qt::SkipEmptyParts)) {
                QFileInfo info(place);
                if (!info.exists() || info.isFile()) continue;
                reason = "'" + place + "' is " + (info.isDir() ? "a directory" : "not a plain file");
                break;
            }
            free(places);
        }
        if (reason.isEmpty()) {
            char *places = param_file_places(pfName.constData());
            message = QString("ruxstat_gui: parameter file '%1' not found (looked for %2); built-in settings apply")
                          .arg(QString::fromLocal8Bit(pfName), QString::fromLocal8Bit(places ? places : ""));
            free(places);
            // A bare name is looked for in the installation too, which only
            // QUORVANE names: say what to set.
            const char *root = getenv("QUORVANE");
            const char *path = getenv(PARAM_PATH_ENV);
            if (!pfName.contains('/') && (root == nullptr || root[0] == '\0') && (path == nullptr || path[0] == '\0')) {
                // The tree this program belongs to (.../bin/ruxstat_gui), when
                // it holds the file.
                QString own = QFileInfo(QFileInfo("/proc/self/exe").canonicalFilePath()).absolutePath() + "/..";
                own = QFileInfo(own).canonicalFilePath();
                const bool holds = !own.isEmpty() && QFileInfo(own + "/data/pf/" + QString::fromLocal8Bit(pfName) + ".pf").isFile();
                message += QString("; QUORVANE is not set: set it to the installation root%1")
                               .arg(holds ? ": QUORVANE=" + own
                                          : " (the directory whose data/pf holds " + QString::fromLocal8Bit(pfName) +
                                                ".pf)");
            }
        } else {
            message = QString("ruxstat_gui: cannot use parameter file '%1' (%2); built-in settings apply")
                          .arg(QString::fromLocal8Bit(pfName), reason);
        }
        fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        QMetaObject::invokeMethod(this, "errorString", Qt::QueuedConnection, Q_ARG(QString, message));
    }
    if (parser.isSet(clientsOption)) {
        if (parser.isSet(sourcesOption)) log_fatal(0, "Cannot set both -c and -s options");
        m_config->configure("default_tab", "Clients", (char *)nullptr);
    } else if (parser.isSet(sourcesOption)) {
        m_config->configure("default_tab", "Sources", (char *)nullptr);
    }

    ui->setupUi(this);
    QList<QPair<int, QString>> intervals;
    for (auto it = m_config->par.update_intervals->constBegin(); it != m_config->par.update_intervals->constEnd(); ++it)
        intervals.append(qMakePair(it.value(), it.key()));
    std::stable_sort(intervals.begin(), intervals.end(),
                     [](const QPair<int, QString> &a, const QPair<int, QString> &b) { return a.first < b.first; });
    for (const auto &i : intervals) ui->updateIntervalComboBox->addItem(i.second);
    ui->updateIntervalComboBox->setCurrentText(QString::fromLocal8Bit(m_config->par.update_interval));
    const char *tab = m_config->par.default_tab;
    if (strcmp(tab, "Summary") == 0)
        ui->tabWidget->setCurrentIndex(0);
    else if (strcmp(tab, "Clients") == 0)
        ui->tabWidget->setCurrentIndex(1);
    else if (strcmp(tab, "Sources") == 0)
        ui->tabWidget->setCurrentIndex(2);
    else
        log_fatal(0, "Bad value '%s' for 'default_tab'", tab);
    QMetaObject::connectSlotsByName(this);

    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) log_fatal(0, "Usage: ruxstat_gui [-c|s] [-p pfname] [ruxname]");
    // Connected before the first open, so that its outcome shows at once:
    // the title, the update time and Refresh follow the first poll, and a
    // failure to open gets its box (the error connection above).
    connect(m_ruxstatter, &Ruxstatter::summaryChanged, this, &MWRuxstatGui::updateSummary);
    if (positional.size() == 1) {
        const QString &name = positional.first();
        if (!m_config->par.default_ruxservers->contains(name)) ui->ruxnameComboBox->addItem(name);
        // Opened in the poller's thread once it runs (the queued call goes
        // with the poller when it moves): the window shows at once, however
        // long the server takes to answer or time out.
        QMetaObject::invokeMethod(m_ruxstatter, "changeRux", Qt::QueuedConnection, Q_ARG(QString, name));
    }
    for (const QString &name : *m_config->par.default_ruxservers) ui->ruxnameComboBox->addItem(name);
    // The name's item becomes the current one, not only the field's text:
    // an editable combo whose text names another item than the current one
    // activates that item when the field loses the focus (to an error box,
    // say), which opened the server a second time.
    if (positional.size() == 1)
        ui->ruxnameComboBox->setCurrentIndex(
            ui->ruxnameComboBox->findText(positional.first(), Qt::MatchFixedString | Qt::MatchCaseSensitive));

    connect(m_clock, &ClockUpdater::timeChanged, this, &MWRuxstatGui::updateClock);
    connect(m_clockThread, &QThread::started, m_clock, &ClockUpdater::run);
    m_clock->moveToThread(m_clockThread);
    startThread(m_clockThread, "for the clock; the clock is not updated");

    m_summaryModel->setRuxstatter(m_ruxstatter);
    m_clientsModel->setRuxstatter(m_ruxstatter);
    m_sourcesModel->setRuxstatter(m_ruxstatter);
    m_clientsProxy->setSourceModel(m_clientsModel);
    m_sourcesProxy->setSourceModel(m_sourcesModel);
    ui->summaryView->setModel(m_summaryModel);
    ui->clientTableView->setModel(m_clientsProxy);
    ui->sourceTableView->setModel(m_sourcesProxy);
    connect(m_sourcesModel, &RuxstatSourcesModel::refreshed, ui->sourceTableView->viewport(),
            QOverload<>::of(&QWidget::update));

    connect(ui->actionRefresh, &QAction::triggered, m_ruxstatter, &Ruxstatter::refresh);
    connect(ui->ruxnameComboBox, &QComboBox::textActivated, m_ruxstatter, &Ruxstatter::changeRux);
    connect(ui->updateIntervalComboBox, &QComboBox::textActivated, m_ruxstatter, &Ruxstatter::changeTimerInterval);
    connect(m_ruxstatterThread, &QThread::started, m_ruxstatter, &Ruxstatter::run);
    m_ruxstatter->moveToThread(m_ruxstatterThread);
    startThread(m_ruxstatterThread, "for polling the server; the window is not updated");
    if (!m_ruxstatter->dns()->running())
        reportUnstartedThread("for host-name lookups; clients are shown by address");

    // The keyboard starts on the shown tab's table, not in the editable
    // server box, where an arrow key would pick another server (the empty
    // first item closes the open one).
    QWidget *table = ui->summaryView->form()->localInfoTable;
    if (ui->tabWidget->currentIndex() == 1) table = ui->clientTableView;
    if (ui->tabWidget->currentIndex() == 2) table = ui->sourceTableView;
    table->setFocus(Qt::OtherFocusReason);
}

MWRuxstatGui::~MWRuxstatGui()
{
    // Nothing the workers send from now on may reach the window or models.
    disconnect(m_ruxstatter, nullptr, this, nullptr);
    disconnect(m_ruxstatter, nullptr, m_summaryModel, nullptr);
    disconnect(m_ruxstatter, nullptr, m_clientsModel, nullptr);
    disconnect(m_ruxstatter, nullptr, m_sourcesModel, nullptr);
    disconnect(m_clock, nullptr, this, nullptr);
    // Timers are stopped in their own threads, then the threads are joined.
    // A server that does not answer must not hold the window up for the
    // client's time-out once per query of the refresh under way: requests
    // in progress or still to come fail at once until the poller's thread
    // has ended.
    ring_interrupt();
    // A worker whose thread could not be started has no event loop to run
    // a call in: a blocking call would wait for ever. Its run() never ran
    // either, so it has no timer to stop, and the poller's connection goes
    // with the object.
    if (m_ruxstatterThread->isRunning())
        QMetaObject::invokeMethod(m_ruxstatter, "shutdown", Qt::BlockingQueuedConnection);
    if (m_clockThread->isRunning()) QMetaObject::invokeMethod(m_clock, "stop", Qt::BlockingQueuedConnection);
    m_ruxstatterThread->quit();
    m_clockThread->quit();
    m_ruxstatterThread->wait();
    m_clockThread->wait();
    ring_resume();
    // The views and models read the poller's copies: they go first.
    ui->summaryView->setModel(nullptr);
    delete takeCentralWidget();
    delete m_clientsProxy;
    delete m_sourcesProxy;
    delete m_summaryModel;
    delete m_clientsModel;
    delete m_sourcesModel;
    delete m_ruxstatter; // also stops and joins the host-name lookup
    delete m_clock;
    delete m_ruxstatterThread;
    delete m_clockThread;
    delete ui;
    delete m_config;
}

bool MWRuxstatGui::startThread(QThread *thread, const char *purpose)
{
    thread->start(QThread::InheritPriority);
    // A thread that could not be created (the process at its limit of
    // threads) is neither running nor finished; Qt has only warned.
    if (thread->isRunning() || thread->isFinished()) return true;
    reportUnstartedThread(purpose);
    return false;
}

void MWRuxstatGui::reportUnstartedThread(const char *purpose)
{
    QString message = QString("ruxstat_gui: no thread could be started %1").arg(QString::fromLatin1(purpose));
    fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    fflush(stderr);
    // Shown once the event loop runs, as the other start-up messages.
    QMetaObject::invokeMethod(this, "errorString", Qt::QueuedConnection, Q_ARG(QString, message));
}

void MWRuxstatGui::errorString(QString err)
try {
    // One box at a time, not modal: a server that keeps failing reports on
    // every tick, and its reason line carries the server's own values
    // (another count or code each time), so a box per text piled up modal
    // boxes until nothing, Quit included, could be reached. The box tells
    // the latest message of each kind (its first line, the program's own);
    // a message of another kind is added under the others, the oldest
    // going past a few.
    static const int kMostKinds = 6;
    // The reason may carry the server's text: its control characters show.
    err = ruxstattext::visible(err, true);
    const QString kind = err.section('\n', 0, 0);
    int at = 0;
    while (at < m_errors.size() && m_errors[at].section('\n', 0, 0) != kind) at++;
    if (at < m_errors.size()) {
        m_errors[at] = err;
    } else {
        m_errors.append(err);
        while (m_errors.size() > kMostKinds) m_errors.removeFirst();
        m_errorsShown++;
    }
    if (m_errorBox == nullptr) {
        // Taken as the open box only once shown: a box left half made by a
        // shortage would take every later message out of sight.
        std::unique_ptr<QMessageBox> box(new QMessageBox(this));
        box->setModal(false);
        box->setWindowModality(Qt::NonModal);
        // The server's words as they are, never taken for markup.
        box->setTextFormat(Qt::PlainText);
        QMessageBox *made = box.get();
        connect(made, &QDialog::finished, this, [this, made] {
            if (m_errorBox == made) {
                m_errorBox = nullptr;
                m_errors.clear();
            }
            try {
                made->deleteLater();
            } catch (const std::bad_alloc &) {
                // Hidden, and deleted with the window.
            }
        });
        box->setText(m_errors.join("\n\n"));
        box->show();
        m_errorBox = box.release();
        m_errorBoxes++;
        return;
    }
    m_errorBox->setText(m_errors.join("\n\n"));
} catch (const std::bad_alloc &) {
    // Called by Qt: nothing is thrown into its frames. The messages kept
    // show with the next one.
    fputs("ruxstat_gui: out of memory; a message could not be shown\n", stderr);
}

// Called by Qt for every poll and clock tick: a shortage leaves the labels
// as they were, to be brought up to date at the next one.
void MWRuxstatGui::updateSummary()
try {
    QString name;
    double when;
    bool stale;
    {
        QMutexLocker g(m_ruxstatter->mutex());
        name = m_ruxstatter->ruxName();
        when = m_ruxstatter->when();
        stale = m_ruxstatter->stale();
    }
    if (!name.isEmpty()) {
        setWindowTitle("ruxstat_gui '" + name + "'");
        ui->actionRefresh->setEnabled(true);
        ui->updateIntervalComboBox->setEnabled(true);
        // The time of the last reply; none yet reads "-", not a 1970 date.
        QString shown = when > 0 ? fullTime(when) : QString("-");
        if (stale) shown += " " + tr("(stale)");
        ui->updateTimeLabel->setText(shown + "   ");
        ui->clockLabel->setText(fullTime(time_now()));
    } else {
        setWindowTitle("ruxstat_gui");
        ui->actionRefresh->setEnabled(false);
        ui->updateIntervalComboBox->setEnabled(false);
        ui->updateTimeLabel->setText(QString());
    }
} catch (const std::bad_alloc &) {
}

void MWRuxstatGui::updateClock(QString clockTimeString)
try {
    ui->clockLabel->setText(clockTimeString);
} catch (const std::bad_alloc &) {
}

QRect MWRuxstatGui::printTarget(QSize image, QRect viewport)
{
    QSize size = image.scaled(viewport.size(), Qt::KeepAspectRatio);
    return QRect(viewport.topLeft(), size);
}

// Called by Qt: a shortage in the print refuses it and is said, never
// thrown into Qt's frames. The printer is had before the dialog (Qt's
// lookup of its print support holds no lock once it throws): a refusal.
// Qt's making and running of the dialog is not: it may throw holding a
// lock of its own (its image reader's, as it looks a file icon's format up
// for the file name's completer), which the next Print's dialog would
// wait on for ever, and it leaves the half-made dialog among the window's
// children, which the next print, show or resize crashes on. The process
// ends there saying why, as it does for a shortage inside Qt's making of
// the picture or the page (printWindow).
void MWRuxstatGui::on_actionPrint_triggered()
{
    try {
        QPrinter printer(QPrinter::HighResolution);
        const QString title = tr("Print") + "...";
        bool accepted = false;
        try {
            QPrintDialog dialog(&printer, this);
            dialog.setWindowTitle(title);
            accepted = dialog.exec() == QDialog::Accepted;
        } catch (const std::bad_alloc &) {
            zu_complain(0, "ruxstat_gui: print: out of memory inside Qt's print dialog, which may hold a lock "
                           "of its own and leaves the dialog half made; the process ends.\n");
            abort();
        }
        if (!accepted) return;
        QString failure = printWindow(&printer);
        if (!failure.isEmpty()) {
            fprintf(stderr, "%s\n", failure.toLocal8Bit().constData());
            errorString(failure);
        }
    } catch (const std::bad_alloc &) {
        fputs("ruxstat_gui: out of memory; the window was not printed\n", stderr);
    }
}

namespace {

// Qt's image and PDF writers go on past an image they could not make or a
// stream they could not compress, saying so in a warning alone, and the
// page is written without it: while a page is made, such a warning counts
// as an allocation that failed (the words the plot library's own message
// handler counts), and is then passed on as before.
// Atomic: a warning from another thread may come while a page begins.
std::atomic<QtMessageHandler> handler_before_page{nullptr};

void count_shortage_warnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg && (text.contains(QLatin1String("out of memory"), Qt::CaseInsensitive) ||
                                 text.startsWith(QLatin1String("QPdfStream::writeCompressed: Error"))))
        ZQ_note_allocation_failed();
    if (QtMessageHandler before = handler_before_page.load()) before(type, context, text);
}

// Whether memory cut short anything while the watch was on.
class PageShortageWatch {
  public:
    PageShortageWatch() : count(ZQ_memory_shortages())
    {
        handler_before_page = qInstallMessageHandler(count_shortage_warnings);
    }
    ~PageShortageWatch() { qInstallMessageHandler(handler_before_page.load()); }
    PageShortageWatch(const PageShortageWatch &) = delete;
    PageShortageWatch &operator=(const PageShortageWatch &) = delete;
    bool cutShort() const { return ZQ_memory_shortages() != count; }

  private:
    unsigned long count;
};

// Whether blocks of the given sizes can be had now, all at once, tried
// and given back (through volatile pointers, so that the compiler keeps
// the calls).
bool room_for(std::initializer_list<size_t> sizes) noexcept
{
    void *volatile blocks[4] = {};
    bool room = true;
    size_t i = 0;
    for (size_t size : sizes) {
        if (i == sizeof blocks / sizeof blocks[0]) break;
        blocks[i] = malloc(size);
        if (blocks[i++] == nullptr) {
            room = false;
            break;
        }
    }
    for (void *block : blocks) free(block);
    return room;
}

// Qt's PDF writer compresses the page's stream as the page ends through
// two blocks of this size at once, which it does not check.
const size_t PAGE_CHUNK = 10000000 + 64;

}  // namespace

// The message of a print refused for want of memory; one naming no file
// where memory is short for the message itself.
static QString printShortOfMemory(const QPrinter *printer)
{
    try {
        const QString name = printer->outputFormat() == QPrinter::PdfFormat ? printer->outputFileName() : QString();
        return QString("ruxstat_gui: out of memory; '%1' was not printed").arg(name.isEmpty() ? "the page" : name);
    } catch (const std::bad_alloc &) {
        return QStringLiteral("ruxstat_gui: out of memory; 'the page' was not printed");
    }
}

QString MWRuxstatGui::printWindow(QPrinter *printer)
{
    const QString short_of_memory = printShortOfMemory(printer);
    // Qt hands back a null image, throwing nothing, when its pixels find no
    // memory (a page printed from it would be blank), but throws when its
    // record of them finds none.
    // The region is made before Qt's render starts: a shortage there is a
    // refusal too. One thrown out of Qt's own frames leaves its painter
    // begun on the window and its locks held: the process ends saying why,
    // as the plot library's windows do, rather than the next print or paint
    // hanging or crashing on them.
    QImage image;
    QRegion region;
    try {
        image = QImage(width(), height(), QImage::Format_RGB32);
        region = QRegion(rect());
    } catch (const std::bad_alloc &) {
        return short_of_memory;
    }
    if (image.isNull()) return short_of_memory;
    // A table cell or header its model had no memory for is left empty on
    // the screen and counted: the page would be printed without it.
    const unsigned long shortages = ZQ_memory_shortages();
    ZQ_through_qt("ruxstat_gui: print", [&] {
        render(&image, QPoint(), region, QWidget::DrawWindowBackground | QWidget::DrawChildren);
    });
    if (ZQ_memory_shortages() != shortages) return short_of_memory;
    return printImage(printer, image);
}

namespace {

// What painting a page came to: the painter found no memory (a refusal),
// the device did not take the page, or the painter's end said it was made.
enum class Page { Short, NotMade, Made };

// The image painted on device, scaled into its viewport (shown: the pixels
// painted, a grey copy for a grey print). The painter is had before Qt's
// painting starts (a refusal); what it paints, begins and ends is Qt's
// making of the page, which may hold its plugin loader's lock as it writes
// the image (ZQ_through_qt).
Page paintPage(QPaintDevice *device, const QImage &image, const QImage &shown)
{
    std::unique_ptr<QPainter> painter;
    try {
        painter.reset(new QPainter);
    } catch (const std::bad_alloc &) {
        return Page::Short;
    }
    bool made = false;
    ZQ_through_qt("ruxstat_gui: print", [&] {
        if (!painter->begin(device)) return;
        QRect target = MWRuxstatGui::printTarget(image.size(), painter->viewport());
        painter->setViewport(target);
        painter->setWindow(image.rect());
        painter->drawImage(0, 0, shown);
        made = painter->end();
    });
    return made ? Page::Made : Page::NotMade;
}

// Whether the blocks the page's writer takes unchecked for an image of
// these pixels can be had now: going without them is then still a plain
// refusal. Its copy of the image and the one it compresses into, and the
// two its page's end compresses the page through.
bool roomForPage(const QImage &shown) noexcept
{
    const size_t pixels = (size_t)shown.sizeInBytes() + 64;
    return room_for({pixels, pixels}) && room_for({PAGE_CHUNK, PAGE_CHUNK});
}

// A grey copy of image, each pixel's qGray (as a printer printing in grey
// makes its page), or a null image where it found no memory. Made on the
// calling thread (ZQ_ImageRows.h), as 32-bit grey pixels, which the PDF
// writer takes as they are.
QImage greyCopy(const QImage &image)
{
    QImage grey(image.width(), image.height(), QImage::Format_RGB32);
    if (grey.isNull()) return grey;
    const bool whole = ZQ_each_argb32_row(image, [&](int y, const QRgb *pixels) {
        QRgb *out = reinterpret_cast<QRgb *>(grey.scanLine(y));
        for (int x = 0; x < image.width(); x++) {
            const int g = qGray(pixels[x]);
            out[x] = qRgb(g, g, g);
        }
    });
    return whole ? grey : QImage();
}

}  // namespace

QString MWRuxstatGui::printImage(QPrinter *printer, const QImage &image)
{
    if (printer->outputFormat() != QPrinter::PdfFormat) return printImageOn(printer, printer->printerName(), image);
    const QString short_of_memory = printShortOfMemory(printer);
    // A page made by the PDF writer below gets none of the printer's colour
    // mode: a grey print is made grey here, as the printer would. A grey
    // copy that found no memory is a null image, which would print as a
    // blank page.
    const bool grey = printer->colorMode() == QPrinter::GrayScale;
    const PageShortageWatch watch;
    QImage shown = image;
    if (grey) {
        // Images of our own on this thread alone: a shortage thrown as one
        // is had leaves nothing of Qt's behind.
        try {
            shown = greyCopy(image);
        } catch (const std::bad_alloc &) {
            return short_of_memory;
        }
    }
    if (shown.isNull() && !image.isNull()) return short_of_memory;
    if (!roomForPage(shown)) return short_of_memory;
    // The page is made in memory and written as the file's whole content:
    // a disk that fills, a file-size limit or a pipe without a reader is
    // said with its reason, and leaves an old file as it was (links
    // written through, the file's owner and mode kept).
    QString name;
    QByteArray bytes;
    // Painted under ZQ_through_qt, which nothing may be thrown through.
    std::unique_ptr<ZQ_PageBytes> buffer;
    // The page's buffer, the writer and its settings are blocks of ours,
    // had before the page begins.
    std::unique_ptr<QPdfWriter> writer;
    try {
        name = printer->outputFileName();
        buffer.reset(new ZQ_PageBytes(&bytes, ZQ_PageBytes::Fail));
        buffer->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        writer.reset(new QPdfWriter(buffer.get()));
        writer->setResolution(printer->resolution());
        writer->setPageLayout(printer->pageLayout());
        writer->setCreator(printer->creator());
        writer->setTitle(printer->docName());
    } catch (const std::bad_alloc &) {
        return short_of_memory;
    }
    const Page page = paintPage(writer.get(), image, shown);
    // Whatever the writer says, a page missing bytes it wrote is no page.
    if (page == Page::Short || buffer->cutShort() || watch.cutShort()) return short_of_memory;
    // The file's name in its encoding and the message of a failed write
    // are blocks of ours: without memory for them, the print is refused (a
    // write that failed, or none made, left the old file as it was).
    try {
        char reason[256] = "the page could not be made";
        if (page == Page::Made && file_write_whole(QFile::encodeName(name).constData(), bytes.constData(),
                                                   (size_t)bytes.size(), reason, sizeof reason) == 0)
            return QString();
        return QString("ruxstat_gui: cannot print to file '%1' (%2)").arg(name, QString::fromLocal8Bit(reason));
    } catch (const std::bad_alloc &) {
        return short_of_memory;
    }
}

QString MWRuxstatGui::printImageOn(QPaintDevice *device, const QString &printerName, const QImage &image)
{
    const QString short_of_memory = QStringLiteral("ruxstat_gui: out of memory; 'the page' was not printed");
    const PageShortageWatch watch;
    if (!roomForPage(image)) return short_of_memory;
    // A printer that is gone leaves the painter inactive: said, not passed
    // over as a print.
    const Page page = paintPage(device, image, image);
    if (page == Page::Short) return short_of_memory;
    // The printer's writer, too, may leave out what found no memory with
    // no more than a warning: such a page is not said to be printed, even
    // where part of it has gone out.
    if (page == Page::Made && watch.cutShort()) return short_of_memory;
    if (page == Page::Made) return QString();
    try {
        return QString("ruxstat_gui: cannot print on printer '%1'").arg(printerName);
    } catch (const std::bad_alloc &) {
        return short_of_memory;
    }
}

void MWRuxstatGui::on_actionQuit_triggered()
{
    // Ends the event loop rather than the process, so that main destroys
    // the window and its threads are joined (at once: the destructor cuts
    // short any request under way); the exit status is still 0. The window
    // goes from the screen now.
    // Quit holds even when memory is short for taking the window away.
    try {
        hide();
        if (m_errorBox != nullptr) m_errorBox->hide();
    } catch (const std::bad_alloc &) {
    }
    QCoreApplication::quit();
}
