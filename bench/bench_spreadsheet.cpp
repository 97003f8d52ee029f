// A spreadsheet of 10,000 rows by 20 columns scrolled a full page per step
// and repainted, its cells asked of a C++ callback that answers at once
// from a table of texts (the script side at its fastest), against a plain
// QTableView on a plain QAbstractTableModel that holds the same texts (the
// baseline, measured first in the same run). Both views have the same size,
// font, row height and column widths, and both paint every visible cell.
//
// The spreadsheet asks four requests per painted cell (text, two colours,
// accent mark) and one per header section. The accented variant marks 400
// of the visible cells as accented, which the delegate paints itself: it
// must stay linear in the accented cells shown (one extra accent request
// per accented cell and repaint), not quadratic.
//
// A last variant repaints the accented page in place, without scrolling
// (its ratio is still against the scrolling baseline).
//
// Counters: "x_plain" time per step divided by the baseline's,
// "requests_per_repaint" callback calls per step, "accented_visible" the
// accented cells on a page.

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTableView>
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

#include "ZQ_SpreadsheetParams.h"
#include "ZQ_Tableview.h"
#include "ZqGraphicsServerCallback.h"

namespace {

const int ROWS = 10000;
const int COLS = 20;
const int CELL_WIDTH = 80;
const int CELL_HEIGHT = 20;
const int PAGE_ROWS = 40;
const QSize VIEW_SIZE(COLS * CELL_WIDTH + 4, PAGE_ROWS * CELL_HEIGHT + 30);

std::vector<QString> texts;  // row-major
long requests = 0;
bool accents = false;
double plain_ns = 0.0;

// The accented cells: every other cell, 400 of the 800 cells of a page.
bool accented(int row, int col)
{
    return (row + col) % 2 == 0;
}

QVariant answerAtOnce(void *, QString, QStringList args, int, void *)
{
    requests++;
    const QString &kind = args[0];
    if (kind == "headerdata") return QString("C%1").arg(args[1]);
    if (kind == "sort") return QString("sort_ok");
    if (kind == "hoover" || kind == "selection_changed") return QVariant();
    int blank = args[1].indexOf(' ');
    int row = args[1].leftRef(blank).toInt();
    int col = args[1].midRef(blank + 1).toInt();
    if (kind == "data") return texts[(size_t)row * COLS + col];
    if (kind == "accentuated") return accents && accented(row, col) ? 1 : 0;
    return QVariant();
}

class PlainModel : public QAbstractTableModel {
  public:
    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : ROWS; }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : COLS; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole) return QVariant();
        return texts[(size_t)index.row() * COLS + index.column()];
    }
    QVariant headerData(int section, Qt::Orientation, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(QString("C%1").arg(section)) : QVariant();
    }
};

void shape(QTableView *view, const QFont &font)
{
    view->setFont(font);
    view->horizontalHeader()->setDefaultSectionSize(CELL_WIDTH);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(CELL_HEIGHT);
    view->verticalHeader()->hide();
    view->setAlternatingRowColors(true);
    view->resize(VIEW_SIZE);
    view->show();
}

// Scrolls a page per step (back to the top at the end) and paints the
// view's area into an image; time per step.
double scrollPages(benchmark::State &state, QTableView *view, bool scroll = true)
{
    QImage image(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar *bar = view->verticalScrollBar();
    long steps = 0;
    requests = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (scroll) {
            int next = bar->value() + bar->pageStep();
            bar->setValue(next > bar->maximum() ? 0 : next);
        }
        view->viewport()->render(&image);
        steps++;
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    state.counters["requests_per_repaint"] = steps > 0 ? (double)requests / (double)steps : 0.0;
    return std::chrono::duration<double, std::nano>(elapsed).count() / (double)(steps > 0 ? steps : 1);
}

QFont benchFont()
{
    return QFont("courier", 10);
}

void BM_PlainTableView(benchmark::State &state)
{
    PlainModel model;
    QTableView view;
    view.setModel(&model);
    shape(&view, benchFont());
    plain_ns = scrollPages(state, &view);
    state.counters["x_plain"] = 1.0;
}

void runSpreadsheet(benchmark::State &state, bool with_accents, bool scroll = true)
{
    accents = with_accents;
    QWidget owner;
    ZQ_Tableview *view = new ZQ_Tableview(&owner);
    view->setFocusPolicy(Qt::NoFocus);
    QString key = "bench_spreadsheet_";
    view->callback_key = key;
    ZqGraphicsServerCallback record;
    record.function = &answerAtOnce;
    record.widget = view;
    record.handle = key;
    record.type = 19;
    ZQ_GraphicsServer_callbacks.insert(key, record);
    ZqSpreadsheetParams params;
    params.nrows = ROWS;
    params.ncols = COLS;
    params.cell_height = CELL_HEIGHT;
    params.cell_width = CELL_WIDTH;
    params.font = benchFont();
    params.accentuated_foreground = new QColor(Qt::darkGreen);
    ZQ_Tableview_setup(view, key, params);
    owner.resize(VIEW_SIZE);
    shape(view, benchFont());
    owner.show();
    double ns = scrollPages(state, view, scroll);
    if (plain_ns > 0.0) state.counters["x_plain"] = ns / plain_ns;
    if (with_accents) {
        int shown = 0;
        for (int r = 0; r < PAGE_ROWS; r++)
            for (int c = 0; c < COLS; c++) shown += accented(r, c) ? 1 : 0;
        state.counters["accented_visible"] = shown;
    }
}

void BM_SpreadsheetCallback(benchmark::State &state)
{
    runSpreadsheet(state, false);
}

void BM_SpreadsheetCallback400Accented(benchmark::State &state)
{
    runSpreadsheet(state, true);
}

// The same page repainted in place: every accented cell is remembered from
// the pass before and re-asked once per pass (400 requests), where
// re-asking them all for each accented cell painted would cost 160,000.
void BM_SpreadsheetCallback400AccentedInPlace(benchmark::State &state)
{
    runSpreadsheet(state, true, false);
}

BENCHMARK(BM_PlainTableView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpreadsheetCallback)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpreadsheetCallback400Accented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpreadsheetCallback400AccentedInPlace)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int qt_argc = 1;
    static char name[] = "bench_spreadsheet";
    static char *qt_argv[] = {name, nullptr};
    QApplication app(qt_argc, qt_argv);
    texts.reserve((size_t)ROWS * COLS);
    for (int r = 0; r < ROWS; r++)
        for (int c = 0; c < COLS; c++) texts.push_back(QString("%1.%2").arg(r).arg(c * 37 % 1000));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
