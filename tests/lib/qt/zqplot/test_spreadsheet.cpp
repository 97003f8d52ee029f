// The spreadsheet: its parameter text, the requests its model, view,
// delegate and sort proxy make of the script's callback, and its commands.

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionViewItem>
#include <QSortFilterProxyModel>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <numeric>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZQGraphicsServer.h"
#include "ZQ_SpreadsheetModel.h"
#include "ZQ_SpreadsheetParams.h"
#include "ZQ_Tableview.h"
#include "ZqGraphicsServerCallback.h"
#include "support_viewport.h"
#include "support_zqclient.h"

using namespace zqtest;

namespace {

// ------------------------------------------------------------ parameters

struct ParamsCase {
    const char *what;
    const char *text;
    const char *error;  // null: accepted
};

TEST(SpreadsheetParams, DefaultsAndValues)
{
    ensureApplication();
    takeRegister();
    ZqSpreadsheetParams p;
    ASSERT_EQ(ZQ_GraphicsServer_parse_spreadsheet_params("nrows 20\nncols 3\n", p), 0) << s(takeRegister());
    EXPECT_EQ(p.nrows, 20);
    EXPECT_EQ(p.ncols, 3);
    EXPECT_EQ(s(p.font.family()), "courier");
    EXPECT_EQ(p.font.pointSize(), 12);
    EXPECT_FALSE(p.font.italic());
    EXPECT_EQ(p.cell_height, QFontMetrics(p.font).height() + 3);
    EXPECT_EQ(p.cell_width, 100);
    EXPECT_TRUE(p.column_widths.isEmpty());
    EXPECT_EQ(p.accentuated_foreground, nullptr);
    EXPECT_EQ(p.accentuated_selected_foreground, nullptr);
    EXPECT_EQ(p.accentuated_selected_background, nullptr);

    ZqSpreadsheetParams q;
    ASSERT_EQ(ZQ_GraphicsServer_parse_spreadsheet_params("nrows 0\nncols 2\nfont_size 10\ndefault_cell_height 17\n"
                                                         "default_cell_width 0\ncell_text_templates &Tbl{\nA\n"
                                                         "2026-01-01 00:00:00\nWWWWWW\n}\n"
                                                         "accentuated_foreground red\n"
                                                         "accentuated_selected_foreground red\n"
                                                         "accentuated_selected_background 120,1,0.5\n",
                                                         q),
              0)
        << s(takeRegister());
    EXPECT_EQ(q.nrows, 0);
    EXPECT_EQ(q.font.pointSize(), 10);
    EXPECT_EQ(q.cell_height, 17);
    EXPECT_EQ(q.cell_width, 0);
    QFontMetrics m(q.font);
    QList<int> widths = {m.horizontalAdvance("A") + 12, m.horizontalAdvance("2026-01-01 00:00:00") + 12,
                         m.horizontalAdvance("WWWWWW") + 12};
    EXPECT_EQ(q.column_widths, widths);
    ASSERT_NE(q.accentuated_foreground, nullptr);
    ASSERT_NE(q.accentuated_selected_foreground, nullptr);
    ASSERT_NE(q.accentuated_selected_background, nullptr);
    EXPECT_EQ(*q.accentuated_foreground, QColor(Qt::red));
    EXPECT_EQ(*q.accentuated_selected_foreground, QColor(Qt::red)) << "the same text twice gives the same colour";
    EXPECT_NE(q.accentuated_foreground, q.accentuated_selected_foreground) << "each field its own colour";
    EXPECT_EQ(q.accentuated_selected_background->toRgb(), QColor(0, 255, 0));
    ZQ_FreeSpreadsheetColors(q);
    EXPECT_EQ(q.accentuated_foreground, nullptr);
}

TEST(SpreadsheetParams, RefusedTexts)
{
    ensureApplication();
    takeRegister();
    const std::string longName(200, 'f');
    const std::string longFont = "nrows 2\nncols 2\nfont " + longName + "\n";
    const ParamsCase cases[] = {
        {"no ncols", "nrows 2\n", "ZQ_GraphicsServer_parse_spreadsheet_params: parse_param(ncols) error.\n"},
        {"no nrows", "ncols 2\n", "ZQ_GraphicsServer_parse_spreadsheet_params: parse_param(nrows) error.\n"},
        {"word rows", "nrows many\nncols 2\n", "ZQ_GraphicsServer_parse_spreadsheet_params: parse_param(nrows) error.\n"},
        {"word size", "nrows 2\nncols 2\nfont_size big\n",
         "ZQ_GraphicsServer_parse_spreadsheet_params: parse_param(font_size) error.\n"},
        {"templates not a list", "nrows 2\nncols 2\ncell_text_templates abc\n", nullptr},
        {"templates an array", "nrows 2\nncols 2\ncell_text_templates &Arr{\na b\n}\n", nullptr},
        {"long font", longFont.c_str(), "ZQ_GraphicsServer_parse_spreadsheet_params: parse_param(font) error.\n"},
        {"bad colour", "nrows 2\nncols 2\naccentuated_foreground notacolour\n",
         "ZQ_GraphicsServer_parse_spreadsheet_params: ZQ_ParseColor(accentuated_foreground) error.\n"},
        {"bad third colour", "nrows 2\nncols 2\naccentuated_foreground red\naccentuated_selected_background nope\n",
         "ZQ_GraphicsServer_parse_spreadsheet_params: ZQ_ParseColor(accentuated_selected_background) error.\n"},
        {"negative rows", "nrows -1\nncols 2\n",
         "ZQ_GraphicsServer_parse_spreadsheet_params: nrows and ncols must not be negative (-1, 2).\n"},
        {"negative columns", "nrows 1\nncols -3\n",
         "ZQ_GraphicsServer_parse_spreadsheet_params: nrows and ncols must not be negative (1, -3).\n"},
        {"no syntax", "nrows 2\nncols &Tbl{\n", "ZQ_GraphicsServer_parse_spreadsheet_params: param_parse_text() error:\n"},
    };
    for (const ParamsCase &c : cases) {
        ZqSpreadsheetParams p;
        p.nrows = 77;
        int rc = ZQ_GraphicsServer_parse_spreadsheet_params(c.text, p);
        QString text = takeRegister();
        if (c.error == nullptr) {
            // The list key is optional: a value of another kind is no list.
            EXPECT_EQ(rc, 0) << c.what << ": " << s(text);
            EXPECT_TRUE(p.column_widths.isEmpty()) << c.what;
            continue;
        }
        EXPECT_EQ(rc, -1) << c.what;
        EXPECT_TRUE(text.endsWith(c.error) || text.startsWith(c.error)) << c.what << ": " << s(text);
        EXPECT_EQ(p.nrows, 77) << c.what << ": untouched on failure";
        EXPECT_EQ(p.accentuated_foreground, nullptr) << c.what;
    }
    // A text that does not parse is quoted whole on the second line.
    ZqSpreadsheetParams p;
    EXPECT_EQ(ZQ_GraphicsServer_parse_spreadsheet_params("a &Arr{\n", p), -1);
    EXPECT_EQ(s(takeRegister()), "ZQ_GraphicsServer_parse_spreadsheet_params: param_parse_text() error:\n"
                                 "ZQ_GraphicsServer_parse_spreadsheet_params: a &Arr{\n\n");
}

// The counts and sizes of the parameter text as a script writes them
// (Python's str() of an int or a float): each taken as the number it is, or
// refused naming the key and the value; never cut at the first character
// that is no digit.
TEST(SpreadsheetParams, CountsAndSizesAreTakenAsWrittenOrRefused)
{
    ensureApplication();
    takeRegister();
    struct Case {
        const char *key;
        const char *value;
        long taken;  // -99: refused
    } cases[] = {
        {"nrows", "12", 12},          {"nrows", "12.0", 12},        {"nrows", "1e+06", 1000000},
        {"nrows", "-0.0", 0},         {"nrows", "10000000", 10000000}, {"nrows", "1e+07", 10000000},
        {"nrows", "1e+16", -99},      {"nrows", "10000001", -99},   {"nrows", "2.9", -99},
        {"nrows", "nan", -99},        {"nrows", "inf", -99},        {"nrows", "1e+300", -99},
        {"nrows", "12abc", -99},      {"ncols", "3.0", 3},          {"ncols", "10001", -99},
        {"ncols", "2.5", -99},        {"font_size", "12.5", -99},   {"font_size", "14.0", 14},
        {"font_size", "nan", -99},    {"default_cell_height", "20.0", 20},
        {"default_cell_height", "0.5", -99}, {"default_cell_width", "-1.0", -1},
        {"default_cell_width", "1e+300", -99}, {"default_cell_width", "abc", -99},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        std::string text = std::string(c.key) + " " + c.value + "\n";
        if (std::string(c.key) != "nrows") text += "nrows 2\n";
        if (std::string(c.key) != "ncols") text += "ncols 2\n";
        ZqSpreadsheetParams p;
        p.nrows = 77;
        int rc = ZQ_GraphicsServer_parse_spreadsheet_params(text.c_str(), p);
        std::string errors = s(takeRegister());
        if (c.taken == -99) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(p.nrows, 77);
            // Named as written, or, for a count within an int, with the
            // counts a table can show.
            const bool named = errors.find(std::string("'") + c.value + "' for " + c.key) != std::string::npos;
            const bool counted = errors.find(": " + std::string(c.value) + " rows and 2 columns are more than a "
                                                                        "table can show") != std::string::npos ||
                                 errors.find(": 2 rows and " + std::string(c.value) + " columns are more than a "
                                                                                      "table can show") != std::string::npos;
            EXPECT_TRUE(named || counted) << errors;
            continue;
        }
        ASSERT_EQ(rc, 0) << errors;
        const std::string key = c.key;
        if (key == "nrows") EXPECT_EQ(p.nrows, c.taken);
        if (key == "ncols") EXPECT_EQ(p.ncols, c.taken);
        if (key == "font_size") EXPECT_EQ(p.font.pointSize(), c.taken);
        if (key == "default_cell_height") EXPECT_EQ(p.cell_height, c.taken);
        if (key == "default_cell_width") EXPECT_EQ(p.cell_width, c.taken);
        ZQ_FreeSpreadsheetColors(p);
    }
}

// The model owns the accent colours that all copies of the parameters
// share, and frees them when it goes; under LeakSanitizer a colour left
// behind fails this test. Without a callback it asks nothing and answers
// with invalid values; counts never go below 0.
TEST(SpreadsheetModel, OwnsItsAccentColoursAndKeepsCountsSound)
{
    ensureApplication();
    takeRegister();
    ZqSpreadsheetParams params;
    ASSERT_EQ(ZQ_GraphicsServer_parse_spreadsheet_params("nrows 4\nncols 2\naccentuated_foreground red\n"
                                                         "accentuated_selected_foreground blue\n"
                                                         "accentuated_selected_background green\n",
                                                         params),
              0);
    ZQ_SpreadsheetModel *model = new ZQ_SpreadsheetModel(nullptr, "unregistered_", params);
    EXPECT_EQ(model->params.accentuated_foreground, params.accentuated_foreground) << "shared, not copied";
    EXPECT_EQ(model->rowCount(), 4);
    EXPECT_EQ(model->rowCount(model->index(0, 0)), 0) << "cells have no children";
    EXPECT_FALSE(model->data(model->index(1, 1)).isValid());
    model->accented_cells.insert(qMakePair(1, 1), 1);
    model->reset(-5, -1);
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(model->columnCount(), 0);
    EXPECT_TRUE(model->accented_cells.isEmpty());
    delete model;
}

// ---------------------------------------------------------- the script side

// The requests seen, and how the script answers them.
struct Request {
    void *widget;
    QString key;
    QStringList args;
    int type;
    void *user;
};
std::vector<Request> &requests()
{
    static std::vector<Request> list;
    return list;
}
std::function<QVariant(const QStringList &)> &answer()
{
    static std::function<QVariant(const QStringList &)> fn;
    return fn;
}

// The script thread reads and clears the requests while the Qt thread may
// be painting (and so adding some).
std::mutex &requestsLock()
{
    static std::mutex lock;
    return lock;
}

QVariant scriptSide(void *widget, QString key, QStringList args, int type, void *user)
{
    {
        std::lock_guard<std::mutex> guard(requestsLock());
        requests().push_back({widget, key, args, type, user});
    }
    return answer() ? answer()(args) : QVariant();
}

// The script side without the record, for tables of millions of rows.
QVariant unrecordedSide(void *, QString, QStringList args, int, void *)
{
    return answer() ? answer()(args) : QVariant();
}

void clearRequests()
{
    std::lock_guard<std::mutex> guard(requestsLock());
    requests().clear();
}

// The requests of one kind so far, each as its list joined by "|".
QStringList seen(const char *kind)
{
    std::lock_guard<std::mutex> guard(requestsLock());
    QStringList out;
    for (const Request &r : requests())
        if (r.args[0] == kind) out << r.args.join("|");
    return out;
}

int user_data;

// A cell position of a request.
QPair<int, int> cell(const QString &position)
{
    QStringList parts = position.split(' ');
    return {parts.value(0).toInt(), parts.value(1).toInt()};
}

// One sort command offers the sort to the script once.
void expectSorts(const QStringList &sorts, const char *expected)
{
    EXPECT_EQ(s(sorts.join(",")), expected);
}

QString makeSheet(ZQ_GraphicsServer *server, const QString &parent, const char *text)
{
    Reply r = sendExtra(server, "spreadsheet", parent,
                           {reinterpret_cast<void *>(&scriptSide), &user_data, const_cast<char *>(text)});
    EXPECT_EQ(r.status, 0) << s(r.text);
    return r.text;
}

ZQ_Tableview *viewOf(ZQ_GraphicsServer *server, const QString &handle)
{
    return qobject_cast<ZQ_Tableview *>(widgetOf(server, handle));
}

// Pixels of a cell (inset by 2) that differ from the cell's corner colour,
// and whether any is close to colour.
struct CellInk {
    int ink = 0;
    bool has_colour = false;
    QColor corner;
};
CellInk inkOf(const QImage &image, const QRect &rect, QColor colour)
{
    CellInk c;
    QRect r = rect.adjusted(2, 2, -2, -2);
    c.corner = image.pixelColor(r.topLeft());
    for (int y = r.top(); y <= r.bottom(); y++) {
        for (int x = r.left(); x <= r.right(); x++) {
            QColor p = image.pixelColor(x, y);
            if (p != c.corner) c.ink++;
            if (colour.isValid() && qAbs(p.red() - colour.red()) < 40 && qAbs(p.green() - colour.green()) < 40 &&
                qAbs(p.blue() - colour.blue()) < 40)
                c.has_colour = true;
        }
    }
    return c;
}

}  // namespace

// Counts past what a table can show are refused, at creation and at a
// reset, before anything changes (Qt would abort on the memory or loop for
// minutes); the largest accepted counts make a table that paints at once.
TEST(SpreadsheetCommands, CountsATableCannotShowAreRefused)
{
    // Painting a table of ten million rows takes seconds on a quiet machine
    // and a minute on a loaded one: the limit is only there to catch a hang.
    ChildOptions options;
    options.timeout_seconds = 240;
    expectChildPasses(
        [] {
            runServer([](ZQ_GraphicsServer *server) {
                // The script leaves sorting to the view: the creation sort and
                // a sort kept over a reset would each ask for a whole column.
                answer() = [](const QStringList &args) -> QVariant {
                    return args[0] == "data" ? QVariant(QString("d")) : QVariant(QString("no"));
                };
                QString frame = ok(server, "frame");
                ok(server, "geometry", frame, {"300", "200"});
                ok(server, "show", frame);
                ok(server, "exec");
                const QString refused = "%1: %2 rows and %3 columns are more than a table can show (at most "
                                        "10000000 rows, 10000 columns and 2147483647 pixels in all rows).\n";
                const char *parse = "ZQ_GraphicsServer_parse_spreadsheet_params";
                struct Case {
                    int rows, cols;
                    const char *more;
                } cases[] = {{2147483647, 3, ""},
                             {3, 2147483647, ""},
                             {100000000, 3, ""},
                             {10000001, 1, ""},
                             {1, 10001, ""},
                             {9000000, 1, "default_cell_height 300\n"}};
                QString sheet = makeSheet(server, frame, "nrows 5\nncols 2\n");
                for (const Case &c : cases) {
                    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
                    QByteArray text = QString("nrows %1\nncols %2\n%3").arg(c.rows).arg(c.cols).arg(c.more).toUtf8();
                    int counter = server->item_counter;
                    Reply r = sendExtra(server, "spreadsheet", frame,
                                        {reinterpret_cast<void *>(&scriptSide), &user_data, text.data()});
                    EXPECT_EQ(s(r.text), s(refused.arg(parse).arg(c.rows).arg(c.cols) +
                                           "ZQ_GraphicsServer_spreadsheet: "
                                           "ZQ_GraphicsServer_parse_spreadsheet_params() error.\n"));
                    EXPECT_EQ(server->item_counter, counter);
                    if (c.more[0] != '\0') continue;
                    r = send(server, "spreadsheet_reset", sheet, {QString::number(c.rows), QString::number(c.cols)});
                    EXPECT_EQ(s(r.text), s(refused.arg("ZQ_GraphicsServer_spreadsheet_reset").arg(c.rows).arg(c.cols)));
                    onQtThread([&] {
                        QAbstractItemModel *shown = viewOf(server, sheet)->QTableView::model();
                        EXPECT_EQ(shown->rowCount(), 5);
                        EXPECT_EQ(shown->columnCount(), 2);
                    });
                }
                // At the limits: a table made, reset and painted (the script
                // sorts, and the requests are not recorded).
                onQtThread([&] {
                    answer() = [](const QStringList &args) -> QVariant {
                        return args[0] == "data" ? QVariant(QString("d")) : QVariant(QString("sort_ok"));
                    };
                });
                auto quietSheet = [&](const char *text) {
                    Reply r = sendExtra(server, "spreadsheet", frame,
                                        {reinterpret_cast<void *>(&unrecordedSide), &user_data, const_cast<char *>(text)});
                    EXPECT_EQ(r.status, 0) << s(r.text);
                    return r.text;
                };
                QString big = quietSheet("nrows 10000000\nncols 2\n");
                QString wide = quietSheet("nrows 20\nncols 10000\ndefault_cell_width 0\n");
                ok(server, "spreadsheet_reset", wide, {"10", "9999"});
                onQtThread([&] {
                    for (const QString &t : {big, wide}) {
                        ZQ_Tableview *view = viewOf(server, t);
                        view->resize(300, 200);
                        view->scrollTo(view->QTableView::model()->index(view->QTableView::model()->rowCount() - 1,
                                                                        view->QTableView::model()->columnCount() - 1));
                        (void)view->viewport()->grab();
                    }
                    EXPECT_EQ(viewOf(server, big)->QTableView::model()->rowCount(), 10000000);
                });
                onQtThread([&] { answer() = nullptr; });
            });
        },
        options);
}

// The failure messages of the five commands.
TEST(SpreadsheetCommands, FailureMatrix)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            QString frame = ok(server, "frame");
            QString viewport = ok(server, "viewport", frame);
            QString button = ok(server, "button", frame);
            void *f = reinterpret_cast<void *>(&scriptSide);
            char text[] = "nrows 10\nncols 3\n";
            int counter = server->item_counter;
            Reply r = sendExtra(server, "spreadsheet", viewport, {f, &user_data, text});
            EXPECT_EQ(s(r.text), "ZQ_GraphicsServer_spreadsheet: parent must be a frame or mainwindow.\n");
            r = sendExtra(server, "spreadsheet", "nosuch", {f, &user_data, text});
            EXPECT_EQ(s(r.text), "ZQ_GraphicsServer_get_item: Handle 'nosuch' not found.\n"
                                 "ZQ_GraphicsServer_spreadsheet: ZQ_GraphicsServer_get_item(nosuch) error.\n");
            r = sendExtra(server, "spreadsheet", frame, {f, &user_data});
            EXPECT_EQ(s(r.text), "ZQ_GraphicsServer_spreadsheet: spreadsheet needs 3 arguments.\n");
            char bad[] = "nrows 10\n";
            r = sendExtra(server, "spreadsheet", frame, {f, &user_data, bad});
            EXPECT_EQ(s(r.text), "parse_param: Cannot find 'ncols' parameter.\n"
                                 "ZQ_GraphicsServer_parse_spreadsheet_params: parse_param(ncols) error.\n"
                                 "ZQ_GraphicsServer_spreadsheet: ZQ_GraphicsServer_parse_spreadsheet_params() error.\n");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(server->item_counter, counter);

            QString sheet = makeSheet(server, frame, text);
            struct Row {
                const char *name;
                QString handle;
                QStringList args;
                QString error;
            };
            const Row rows[] = {
                {"spreadsheet_select_row", button, {"1"},
                 QString("ZQ_GraphicsServer_spreadsheet_select_row: spreadsheet_select_row must have spreadsheet item, "
                         "not %1.\n").arg(button)},
                {"spreadsheet_show_row", button, {"1"},
                 QString("ZQ_GraphicsServer_spreadsheet_show_row: spreadsheet_show_row must have spreadsheet item, not "
                         "%1.\n").arg(button)},
                {"spreadsheet_reset", button, {"1", "1"},
                 QString("ZQ_GraphicsServer_spreadsheet_reset: spreadsheet_reset must have spreadsheet item, not %1.\n")
                     .arg(button)},
                {"spreadsheet_sortbycolumn", button, {"1", "1"},
                 QString("ZQ_GraphicsServer_spreadsheet_sortbycolumn: spreadsheet_sortbycolumn must have spreadsheet "
                         "item, not %1.\n").arg(button)},
                {"spreadsheet_reset", "nosuch", {"1", "1"},
                 "ZQ_GraphicsServer_get_item: Handle 'nosuch' not found.\n"
                 "ZQ_GraphicsServer_spreadsheet_reset: ZQ_GraphicsServer_get_item(nosuch) error.\n"},
                {"spreadsheet_select_row", sheet, {},
                 "ZQ_GraphicsServer_spreadsheet_select_row: spreadsheet_select_row needs 1 arguments.\n"},
                {"spreadsheet_show_row", sheet, {"1", "2"},
                 "ZQ_GraphicsServer_spreadsheet_show_row: spreadsheet_show_row needs 1 arguments.\n"},
                {"spreadsheet_reset", sheet, {"1"}, "ZQ_GraphicsServer_spreadsheet_reset: spreadsheet_reset needs 2 arguments.\n"},
                {"spreadsheet_sortbycolumn", sheet, {"1"},
                 "ZQ_GraphicsServer_spreadsheet_sortbycolumn: spreadsheet_sortbycolumn needs 2 arguments.\n"},
                {"spreadsheet_select_row", sheet, {"abc"}, "ZQ_GraphicsServer_spreadsheet_select_row: row conversion error 'abc'.\n"},
                {"spreadsheet_show_row", sheet, {"1.0"}, "ZQ_GraphicsServer_spreadsheet_show_row: row conversion error '1.0'.\n"},
                {"spreadsheet_reset", sheet, {"x", "3"}, "ZQ_GraphicsServer_spreadsheet_reset: nrows conversion error 'x'.\n"},
                {"spreadsheet_reset", sheet, {"3", "y"}, "ZQ_GraphicsServer_spreadsheet_reset: ncols conversion error 'y'.\n"},
                {"spreadsheet_reset", sheet, {"-1", "3"},
                 "ZQ_GraphicsServer_spreadsheet_reset: nrows and ncols must not be negative (-1, 3).\n"},
                {"spreadsheet_sortbycolumn", sheet, {"c", "1"},
                 "ZQ_GraphicsServer_spreadsheet_sortbycolumn: icol conversion error 'c'.\n"},
                {"spreadsheet_sortbycolumn", sheet, {"1", "yes"},
                 "ZQ_GraphicsServer_spreadsheet_sortbycolumn: reverse conversion error 'yes'.\n"},
            };
            for (const Row &row : rows) {
                Reply e = send(server, row.name, row.handle, row.args);
                EXPECT_EQ(e.status, 1) << row.name;
                EXPECT_EQ(s(e.text), s(row.error)) << row.name;
            }
            // A spreadsheet takes no "qt_callback": it brought its own.
            EXPECT_EQ(s(sendExtra(server, "qt_callback", sheet, {f, &user_data}).text),
                      s(QString("ZQ_GraphicsServer_qt_callback: object %1 not appropriate.\n").arg(sheet)));
            ok(server, "exec");
            onQtThread([&] {
                QFrame *fr = qobject_cast<QFrame *>(widgetOf(server, frame));
                EXPECT_EQ(fr->findChildren<ZQ_Tableview *>().size(), 1) << "the failures left no view";
                EXPECT_EQ(viewOf(server, sheet)->model->rowCount(), 10) << "the refused reset changed nothing";
                EXPECT_EQ(fr->findChildren<ZQ_SpreadsheetModel *>().size(), 1);
            });
            // Deleting the spreadsheet takes its model (and accent colours),
            // proxy and delegate along.
            ok(server, "delete", sheet);
            onQtThread([&] {
                QFrame *fr = qobject_cast<QFrame *>(widgetOf(server, frame));
                EXPECT_TRUE(fr->findChildren<ZQ_SpreadsheetModel *>().isEmpty());
                EXPECT_TRUE(fr->findChildren<QSortFilterProxyModel *>().isEmpty());
                EXPECT_TRUE(fr->findChildren<QAbstractItemDelegate *>().isEmpty());
            });
        });
    });
}

// Creation wires view, proxy, model and delegate, and sorts once; the view
// asks the script exactly for what it paints.
TEST(SpreadsheetRequests, PaintingAsksForTextsColoursAndAccents)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            ok(server, "mainwindow");
            requests().clear();
            answer() = [](const QStringList &args) -> QVariant {
                const QString &kind = args[0];
                if (kind == "sort") return QString("sort_ok");
                if (kind == "headerdata") return QString("H%1").arg(args[1]);
                QPair<int, int> c = cell(args[1]);
                if (kind == "data") return c == qMakePair(0, 0) ? QString() : QString("WWWWWW");
                if (kind == "background" && c == qMakePair(2, 1)) return QColor(Qt::red);
                if (kind == "foreground" && c == qMakePair(1, 1)) return QColor(Qt::blue);
                if (kind == "accentuated") return (c == qMakePair(3, 0) || c == qMakePair(5, 0)) ? 1 : 0;
                return QVariant();
            };
            QString sheet = makeSheet(server, "mainwindow",
                                      "nrows 10\nncols 3\ndefault_cell_width 80\ndefault_cell_height 32\n"
                                      "accentuated_foreground lime\n");
            EXPECT_TRUE(sheet.startsWith("spreadsheet:")) << s(sheet);
            // Turning sorting on sorts once, while the command runs.
            ASSERT_FALSE(requests().empty());
            size_t first = 0;
            while (first + 1 < requests().size() && requests()[first].args[0] != "sort") first++;
            EXPECT_EQ(s(requests()[first].args.join("|")), "sort|0|1");
            EXPECT_EQ(requests()[0].key, sheet + "_");
            EXPECT_EQ(requests()[0].type, ZQ_GS_SPREADSHEET);
            EXPECT_EQ(requests()[0].user, &user_data);
            ok(server, "show", "mainwindow");
            ok(server, "exec");
            onQtThread([&] {
                ZQ_Tableview *view = viewOf(server, sheet);
                ASSERT_NE(view, nullptr);
                EXPECT_EQ(requests()[0].widget, static_cast<void *>(view));
                EXPECT_EQ(view->focusPolicy(), Qt::NoFocus);
                EXPECT_TRUE(view->verticalHeader()->isHidden());
                EXPECT_EQ(view->verticalHeader()->defaultSectionSize(), 32);
                EXPECT_EQ(view->columnWidth(2), 80);
                EXPECT_TRUE(view->isSortingEnabled());
                EXPECT_NE(qobject_cast<QSortFilterProxyModel *>(view->QTableView::model()), nullptr);
                EXPECT_EQ(view->model->view, view);
                EXPECT_EQ(view->model->callback_key, sheet + "_");
                view->window()->resize(320, 440);
                view->resize(300, 400);
                requests().clear();
                QImage image = view->viewport()->grab().toImage();
                if (qEnvironmentVariableIsSet("ZQ_TEST_SAVE_GRAB")) image.save(qgetenv("ZQ_TEST_SAVE_GRAB"));

                // Only the five model requests, each with a cell or section
                // in range; every visible cell asked for all four roles.
                std::map<QPair<int, int>, std::set<QString>> asked;
                for (const Request &r : requests()) {
                    const QString &kind = r.args[0];
                    if (kind == "headerdata") {
                        EXPECT_EQ(r.args.size(), 3);
                        EXPECT_TRUE(r.args[2] == "horizontal" || r.args[2] == "vertical");
                        continue;
                    }
                    EXPECT_TRUE(kind == "data" || kind == "foreground" || kind == "background" || kind == "accentuated")
                        << s(r.args.join("|"));
                    ASSERT_EQ(r.args.size(), 2) << s(r.args.join("|"));
                    QPair<int, int> c = cell(r.args[1]);
                    EXPECT_TRUE(c.first >= 0 && c.first < 10 && c.second >= 0 && c.second < 3) << s(r.args[1]);
                    asked[c].insert(kind);
                }
                for (int row = 0; row < 10; row++) {
                    for (int col = 0; col < 3; col++) {
                        QRect rect = view->visualRect(view->QTableView::model()->index(row, col));
                        if (!rect.intersects(view->viewport()->rect())) continue;
                        std::set<QString> kinds = asked[qMakePair(row, col)];
                        EXPECT_TRUE(kinds.count("data") && kinds.count("accentuated")) << row << " " << col;
                        bool accent = col == 0 && (row == 3 || row == 5);
                        if (!accent) {
                            EXPECT_TRUE(kinds.count("foreground") && kinds.count("background")) << row << " " << col;
                        }
                    }
                }
                // What the grab shows.
                auto rectOf = [&](int row, int col) {
                    return view->visualRect(view->QTableView::model()->index(row, col));
                };
                EXPECT_EQ(inkOf(image, rectOf(0, 0), QColor()).ink, 0) << "an empty text draws nothing";
                EXPECT_GT(inkOf(image, rectOf(0, 1), QColor()).ink, 0) << "a text is drawn";
                EXPECT_TRUE(inkOf(image, rectOf(2, 1), QColor(Qt::red)).has_colour) << "background colour";
                EXPECT_TRUE(inkOf(image, rectOf(1, 1), QColor(Qt::blue)).has_colour) << "foreground colour";
                EXPECT_FALSE(inkOf(image, rectOf(1, 2), QColor(Qt::blue)).has_colour);
                EXPECT_TRUE(inkOf(image, rectOf(3, 0), QColor(0, 255, 0)).has_colour) << "accent colour";
                EXPECT_FALSE(inkOf(image, rectOf(4, 0), QColor(0, 255, 0)).has_colour);
                EXPECT_EQ(view->model->accented_cells.size(), 2);
                EXPECT_TRUE(view->model->accented_cells.contains(qMakePair(3, 0)));

                // Other roles never reach the script.
                requests().clear();
                QModelIndex index = view->model->index(1, 1);
                EXPECT_FALSE(index.data(Qt::ToolTipRole).isValid());
                EXPECT_FALSE(index.data(Qt::DecorationRole).isValid());
                EXPECT_FALSE(view->model->headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
                EXPECT_TRUE(requests().empty());
                EXPECT_EQ(view->model->headerData(2, Qt::Horizontal).toString(), "H2");
                ASSERT_EQ(requests().size(), 1u);
                EXPECT_EQ(s(requests()[0].args.join("|")), "headerdata|2|horizontal");

                // Cell (3,0) stops being accented: painting only the other
                // accented cell repaints it the ordinary way.
                answer() = [](const QStringList &args) -> QVariant {
                    if (args[0] == "data") return QString("WWWWWW");
                    if (args[0] == "accentuated") return cell(args[1]) == qMakePair(5, 0) ? 1 : 0;
                    return QVariant();
                };
                requests().clear();
                QImage part(image.size(), QImage::Format_ARGB32);
                view->viewport()->render(&part, QPoint(), QRegion(rectOf(5, 0)));
                EXPECT_FALSE(requests().empty()) << "painted";
                EXPECT_FALSE(view->model->accented_cells.contains(qMakePair(3, 0)));
                EXPECT_TRUE(view->model->accented_cells.contains(qMakePair(5, 0)));
                bool reasked = false;
                for (const Request &r : requests())
                    if (r.args.join("|") == "accentuated|3 0") reasked = true;
                EXPECT_TRUE(reasked);

                // A reset forgets the accented cells.
                view->model->reset(5, 2);
                EXPECT_TRUE(view->model->accented_cells.isEmpty());
                EXPECT_EQ(view->QTableView::model()->rowCount(), 5);
                EXPECT_EQ(view->QTableView::model()->columnCount(), 2);
            });
        });
    });
}

// Selections, hover, sorting and the row commands.
TEST(SpreadsheetRequests, SelectionSortAndRows)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            QString frame = ok(server, "frame");
            QString sortReply = "sort_ok";
            answer() = [&sortReply](const QStringList &args) -> QVariant {
                if (args[0] == "sort") return sortReply;
                if (args[0] == "data") {
                    // Rows in reverse order of their texts.
                    QPair<int, int> c = cell(args[1]);
                    return QString("t%1").arg(9 - c.first);
                }
                return QVariant();
            };
            QString sheet = makeSheet(server, frame, "nrows 10\nncols 3\n");
            ok(server, "show", frame);
            ok(server, "exec");
            auto selectedRows = [&] {
                QList<int> rows;
                onQtThread([&] {
                    for (const QModelIndex &i : viewOf(server, sheet)->selectionModel()->selectedRows()) rows << i.row();
                });
                return rows;
            };

            clearRequests();
            EXPECT_EQ(s(ok(server, "spreadsheet_select_row", sheet, {"3"})), s(sheet));
            EXPECT_EQ(s(seen("selection_changed").join(",")), "selection_changed|3");
            EXPECT_EQ(selectedRows(), QList<int>({3}));
            clearRequests();
            EXPECT_EQ(s(ok(server, "spreadsheet_show_row", sheet, {"7"})), s(sheet));
            EXPECT_TRUE(seen("selection_changed").isEmpty()) << "show_row is quiet";
            EXPECT_EQ(selectedRows(), QList<int>({7}));
            onQtThread([&] {
                ZQ_Tableview *view = viewOf(server, sheet);
                EXPECT_EQ(view->quiet_selection, 0);
                // The next selection by the user is reported; one that leaves
                // nothing selected has no row to report.
                clearRequests();
                view->selectRow(2);
                EXPECT_EQ(s(seen("selection_changed").join(",")), "selection_changed|2");
                clearRequests();
                view->selectionModel()->clearSelection();
                EXPECT_TRUE(seen("selection_changed").isEmpty());
            });
            // A row that is none clears the selection, and says so as a
            // cleared sort does; show_row clears it quietly.
            for (const char *row : {"10", "-1"}) {
                ok(server, "spreadsheet_select_row", sheet, {"4"});
                clearRequests();
                EXPECT_EQ(s(ok(server, "spreadsheet_select_row", sheet, {row})), s(sheet));
                EXPECT_TRUE(selectedRows().isEmpty()) << row;
                EXPECT_EQ(s(seen("selection_changed").join(",")), "selection_changed|-1") << row;
                // Nothing selected: nothing more to report.
                clearRequests();
                EXPECT_EQ(s(ok(server, "spreadsheet_select_row", sheet, {row})), s(sheet));
                EXPECT_TRUE(seen("selection_changed").isEmpty()) << row;
                ok(server, "spreadsheet_select_row", sheet, {"4"});
                clearRequests();
                EXPECT_EQ(s(ok(server, "spreadsheet_show_row", sheet, {row})), s(sheet));
                EXPECT_TRUE(selectedRows().isEmpty()) << row;
                EXPECT_TRUE(seen("selection_changed").isEmpty()) << row;
            }

            // Hover: the cell under the mouse is reported when painted.
            onQtThread([&] {
                ZQ_Tableview *view = viewOf(server, sheet);
                clearRequests();
                QModelIndex index = view->QTableView::model()->index(1, 2);
                QStyleOptionViewItem option;
                option.initFrom(view);
                option.rect = view->visualRect(index);
                option.state |= QStyle::State_MouseOver;
                QImage image(option.rect.size() + QSize(10, 10), QImage::Format_ARGB32);
                QPainter painter(&image);
                view->itemDelegate()->paint(&painter, option, index);
                EXPECT_EQ(s(seen("hoover").join(",")), "hoover|1 2");
            });

            // Sorting: "sort_ok" leaves the order to the script, anything
            // else lets the proxy sort by the texts.
            clearRequests();
            EXPECT_EQ(s(ok(server, "spreadsheet_sortbycolumn", sheet, {"1", "1"})), s(sheet));
            expectSorts(seen("sort"), "sort|1|1");
            clearRequests();
            ok(server, "spreadsheet_sortbycolumn", sheet, {"1", "1"});
            expectSorts(seen("sort"), "sort|1|1");  // the order shown already is asked again
            onQtThread([&] {
                QAbstractItemModel *shown = viewOf(server, sheet)->QTableView::model();
                EXPECT_EQ(s(shown->index(0, 0).data().toString()), "t9") << "the script's order";
            });
            onQtThread([&] { sortReply = "no"; });
            clearRequests();
            ok(server, "spreadsheet_sortbycolumn", sheet, {"0", "0"});
            expectSorts(seen("sort"), "sort|0|0");
            onQtThread([&] {
                QAbstractItemModel *shown = viewOf(server, sheet)->QTableView::model();
                EXPECT_EQ(s(shown->index(0, 0).data().toString()), "t0") << "sorted by the proxy";
                EXPECT_EQ(s(shown->index(9, 0).data().toString()), "t9");
            });

            // A reset changes the counts and clears the selection.
            ok(server, "spreadsheet_select_row", sheet, {"1"});
            EXPECT_EQ(s(ok(server, "spreadsheet_reset", sheet, {"5", "2"})), s(sheet));
            EXPECT_TRUE(selectedRows().isEmpty());
            onQtThread([&] {
                QAbstractItemModel *shown = viewOf(server, sheet)->QTableView::model();
                EXPECT_EQ(shown->rowCount(), 5);
                EXPECT_EQ(shown->columnCount(), 2);
            });
            ok(server, "spreadsheet_reset", sheet, {"0", "0"});
            clearRequests();
            EXPECT_EQ(s(ok(server, "spreadsheet_select_row", sheet, {"0"})), s(sheet)) << "an empty table";
            EXPECT_TRUE(seen("selection_changed").isEmpty());

            // Rows without columns: a quiet show selects nothing, and the
            // next selection, once columns are back, is reported.
            ok(server, "spreadsheet_reset", sheet, {"5", "0"});
            ok(server, "spreadsheet_show_row", sheet, {"2"});
            onQtThread([&] { EXPECT_EQ(viewOf(server, sheet)->quiet_selection, 0); });
            ok(server, "spreadsheet_reset", sheet, {"5", "3"});
            clearRequests();
            ok(server, "spreadsheet_select_row", sheet, {"2"});
            EXPECT_EQ(s(seen("selection_changed").join(",")), "selection_changed|2");
        });
    });
}

// A spreadsheet of many rows asks the script only for what it paints: a
// reset, a repaint and a scroll cost the same at 1,000 rows as at 100,000.
// When the script leaves sorting to the view, a sort (and a reset of the
// sorted table) needs the sorted column's texts, once per row, and nothing
// more.
TEST(SpreadsheetRequests, ResetAsksOnlyForPaintedCells)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            QString sortReply = "sort_ok";
            answer() = [&sortReply](const QStringList &args) -> QVariant {
                const QString &kind = args[0];
                if (kind == "sort") return sortReply;
                if (kind == "headerdata") return QString("H%1").arg(args[1]);
                if (kind == "data") return QString("c%1").arg(args[1]);
                return QVariant();
            };
            QString frame = ok(server, "frame");
            // Default cell width and one without: a width to fit the texts.
            QString fixed = makeSheet(server, frame, "nrows 10\nncols 7\n");
            QString fitted = makeSheet(server, frame, "nrows 10\nncols 7\ndefault_cell_width 0\n");
            ok(server, "show", frame);
            ok(server, "exec");
            auto cellRequests = [] {
                std::lock_guard<std::mutex> guard(requestsLock());
                long n = 0;
                for (const Request &r : requests())
                    if (r.args[0] != "headerdata" && r.args[0] != "sort") n++;
                return n;
            };
            auto resetAndPaint = [&](const QString &sheet, int rows) {
                clearRequests();
                ok(server, "spreadsheet_reset", sheet, {QString::number(rows), "7"});
                onQtThread([&] {
                    ZQ_Tableview *view = viewOf(server, sheet);
                    view->resize(400, 300);
                    QApplication::processEvents();
                    (void)view->viewport()->grab();
                    view->scrollTo(view->QTableView::model()->index(rows / 2, 0));
                    QApplication::processEvents();
                    (void)view->viewport()->grab();
                });
                return cellRequests();
            };
            for (const QString &sheet : {fixed, fitted}) {
                long small = resetAndPaint(sheet, 1000);
                long large = resetAndPaint(sheet, 100000);
                // Two pages of at most 15 rows x 7 cells x 4 roles, with
                // room for Qt's own size hints of the visible rows.
                EXPECT_GT(small, 0) << s(sheet);
                EXPECT_LT(small, 3000) << s(sheet);
                EXPECT_LT(large, 3000) << s(sheet);
                EXPECT_LE(large, small + 200) << s(sheet) << ": the cost grows with the rows";
            }
            // The proxy sorts by itself: once the column's texts, then no more
            // than painting asks.
            onQtThread([&] { sortReply = "no"; });
            resetAndPaint(fixed, 100000);
            clearRequests();
            ok(server, "spreadsheet_sortbycolumn", fixed, {"3", "0"});
            onQtThread([&] { (void)viewOf(server, fixed)->viewport()->grab(); });
            long sorted = cellRequests();
            EXPECT_GE(sorted, 100000);
            EXPECT_LE(sorted, 100000 + 3000) << "a sort asks each row's text once";
            expectSorts(seen("sort"), "sort|3|0");
            onQtThread([&] {
                QAbstractItemModel *shown = viewOf(server, fixed)->QTableView::model();
                EXPECT_EQ(s(shown->index(0, 3).data().toString()), "c0 3");
                EXPECT_EQ(s(shown->index(1, 3).data().toString()), "c1 3");
                EXPECT_EQ(s(shown->index(2, 3).data().toString()), "c10 3") << "sorted by the texts";
            });
            // A reset keeps the proxy's sort: the new rows are sorted by the
            // same column, again asking each row's text once, and the header
            // still shows the sort.
            long kept = resetAndPaint(fixed, 100000);
            EXPECT_GE(kept, 100000);
            EXPECT_LE(kept, 100000 + 3000) << "a sort asks each row's text once";
            EXPECT_TRUE(seen("sort").isEmpty()) << "the script is not asked to sort again";
            onQtThread([&] {
                ZQ_Tableview *view = viewOf(server, fixed);
                EXPECT_EQ(s(view->QTableView::model()->index(2, 3).data().toString()), "c10 3");
                EXPECT_EQ(view->horizontalHeader()->sortIndicatorSection(), 3);
                EXPECT_EQ(view->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
            });
            // When the script sorts, a reset asks only for what is painted.
            onQtThread([&] { sortReply = "sort_ok"; });
            ok(server, "spreadsheet_sortbycolumn", fixed, {"2", "0"});
            EXPECT_LT(resetAndPaint(fixed, 100000), 3000);
            onQtThread([&] {
                ZQ_Tableview *view = viewOf(server, fixed);
                EXPECT_EQ(s(view->QTableView::model()->index(2, 3).data().toString()), "c2 3");
                EXPECT_EQ(view->horizontalHeader()->sortIndicatorSection(), 2);
            });
        });
    });
}

// The rows a table shows over many random sorts and resets, against the
// order worked out afresh at every step: the script's own order after it
// answered "sort_ok" (whatever the proxy had sorted before), the proxy's
// order by the texts after it sorted by itself, kept over resets with the
// header's indicator, and dropped when a reset takes its column away.
TEST(SpreadsheetRequests, ShownOrderFollowsTheLastSortOverResets)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            // The script's cells: in each column a shuffle of distinct
            // numbers, new at every reset.
            struct Cells {
                std::vector<std::vector<QString>> columns;
                QString sortReply = "sort_ok";
            } cells;
            std::mt19937 random(20261213);
            auto fill = [&](int rows, int cols) {
                cells.columns.assign(cols, {});
                for (auto &column : cells.columns) {
                    std::vector<int> values(rows);
                    std::iota(values.begin(), values.end(), 0);
                    std::shuffle(values.begin(), values.end(), random);
                    for (int v : values) column.push_back(QString("%1").arg(v, 3, 10, QChar('0')));
                }
            };
            fill(12, 3);
            answer() = [&cells](const QStringList &args) -> QVariant {
                if (args[0] == "sort") return cells.sortReply;
                if (args[0] != "data") return QVariant();
                QPair<int, int> c = cell(args[1]);
                if (c.second < 0 || c.second >= (int)cells.columns.size()) return QVariant();
                const auto &column = cells.columns[c.second];
                return c.first >= 0 && c.first < (int)column.size() ? QVariant(column[c.first]) : QVariant();
            };
            QString frame = ok(server, "frame");
            QString sheet = makeSheet(server, frame, "nrows 12\nncols 3\n");
            ok(server, "geometry", frame, {"300", "400"});
            ok(server, "show", frame);
            ok(server, "exec");

            int rows = 12, cols = 3;
            int proxyColumn = -1;  // the proxy's own sort, -1: the script's order
            Qt::SortOrder proxyOrder = Qt::AscendingOrder;
            int indicator = -1;  // the header's sort column, when known
            for (int step = 0; step < 60; step++) {
                SCOPED_TRACE("step " + std::to_string(step));
                int what = random() % 3;
                if (what == 0) {
                    int newRows = random() % 40, newCols = 1 + random() % 4;
                    onQtThread([&] { fill(newRows, newCols); });
                    ok(server, "spreadsheet_reset", sheet, {QString::number(newRows), QString::number(newCols)});
                    rows = newRows;
                    cols = newCols;
                    if (proxyColumn >= cols) proxyColumn = -1, indicator = -1;
                } else {
                    bool script = what == 1;
                    int column = random() % cols;
                    Qt::SortOrder order = random() % 2 ? Qt::DescendingOrder : Qt::AscendingOrder;
                    onQtThread([&] { cells.sortReply = script ? "sort_ok" : "no"; });
                    clearRequests();
                    ok(server, "spreadsheet_sortbycolumn", sheet,
                       {QString::number(column), order == Qt::DescendingOrder ? "1" : "0"});
                    EXPECT_EQ(seen("sort").size(), 1);
                    proxyColumn = script ? -1 : column;
                    proxyOrder = order;
                    indicator = column;
                }
                // The order expected: model rows, sorted by the proxy's column.
                std::vector<int> order(rows);
                std::iota(order.begin(), order.end(), 0);
                if (proxyColumn >= 0) {
                    const auto &texts = cells.columns[proxyColumn];
                    std::sort(order.begin(), order.end(), [&](int a, int b) {
                        return proxyOrder == Qt::AscendingOrder ? texts[a] < texts[b] : texts[b] < texts[a];
                    });
                }
                onQtThread([&] {
                    ZQ_Tableview *view = viewOf(server, sheet);
                    QAbstractItemModel *shown = view->QTableView::model();
                    ASSERT_EQ(shown->rowCount(), rows);
                    ASSERT_EQ(shown->columnCount(), cols);
                    for (int r = 0; r < rows; r++)
                        for (int c = 0; c < cols; c++)
                            ASSERT_EQ(s(shown->index(r, c).data().toString()), s(cells.columns[c][order[r]]))
                                << "row " << r << " column " << c << " proxy column " << proxyColumn;
                    if (indicator >= 0) {
                        EXPECT_EQ(view->horizontalHeader()->sortIndicatorSection(), indicator);
                    }
                    if (proxyColumn >= 0) {
                        EXPECT_EQ(view->horizontalHeader()->sortIndicatorOrder(), proxyOrder);
                    }
                    (void)view->viewport()->grab();
                });
            }
            // The cells go with this function; the table may still paint.
            onQtThread([&] { answer() = nullptr; });
        });
    });
}

// A script may send commands from inside a request; a reset sent while it
// answers "data" comes while Qt walks the rows (painting them, or sorting
// them for the proxy) and must not pull them from under it. The reset is
// accepted, takes effect once Qt is done, and the table then shows the new
// counts; nothing asks for rows outside them afterwards.
TEST(SpreadsheetRequests, ResetFromInsideADataRequest)
{
    struct Case {
        const char *name;
        int rows, cols;      // the counts the reset asks for
        bool own_sort;       // the table sorts its rows itself (by column 1)
        bool while_sorting;  // sent while it asks for the texts to sort by, not while painting
    };
    static const Case cases[] = {
        {"fewer rows", 4, 2, false, false},
        {"same counts", 20, 3, false, false},
        {"fewer rows, the table's own sort", 6, 3, true, false},
        {"while the table sorts", 6, 3, true, true},
    };
    std::vector<Scenario> scenarios;
    for (const Case &c : cases) {
        scenarios.push_back({c.name, [c] {
            runServer([c](ZQ_GraphicsServer *server) {
                struct Script {
                    QString sheet;
                    bool armed = false;
                    int resets_sent = 0;
                    Reply reply;
                    QString sortReply = "sort_ok";
                    int generation = 0;  // changes at the reset, as the script's data would
                } script;
                answer() = [server, c, &script](const QStringList &args) -> QVariant {
                    if (args[0] == "sort") return script.sortReply;
                    if (args[0] != "data") return QVariant();
                    if (script.armed) {
                        script.armed = false;
                        script.generation++;
                        script.resets_sent++;
                        script.reply = send(server, "spreadsheet_reset", script.sheet,
                                            {QString::number(c.rows), QString::number(c.cols)});
                    }
                    return QString("g%1 %2").arg(script.generation).arg(args[1]);
                };
                QString frame = ok(server, "frame");
                ok(server, "geometry", frame, {"400", "600"});
                script.sheet = makeSheet(server, frame, "nrows 20\nncols 3\n");
                ok(server, "show", frame);
                ok(server, "exec");
                onQtThread([&] { (void)viewOf(server, script.sheet)->viewport()->grab(); });
                if (c.own_sort) {
                    // Armed and sent at once, so that the first texts asked
                    // for are the sort's.
                    onQtThread([&] {
                        script.sortReply = "no";
                        script.armed = c.while_sorting;
                        Reply sorted = send(server, "spreadsheet_sortbycolumn", script.sheet, {"1", "0"});
                        EXPECT_EQ(sorted.status, 0) << s(sorted.text);
                    });
                }
                if (!c.while_sorting) {
                    onQtThread([&] {
                        script.armed = true;
                        (void)viewOf(server, script.sheet)->viewport()->grab();
                    });
                }
                onQtThread([&] {
                    EXPECT_EQ(script.resets_sent, 1);
                    EXPECT_EQ(script.reply.status, 0) << s(script.reply.text);
                    EXPECT_EQ(s(script.reply.text), s(script.sheet));
                    QApplication::processEvents();
                });
                clearRequests();
                onQtThread([&] {
                    ZQ_Tableview *view = viewOf(server, script.sheet);
                    QAbstractItemModel *shown = view->QTableView::model();
                    EXPECT_EQ(shown->rowCount(), c.rows);
                    EXPECT_EQ(shown->columnCount(), c.cols);
                    QImage image = view->viewport()->grab().toImage();
                    EXPECT_FALSE(image.isNull());
                    // The rows shown are the script's new ones (the proxy's
                    // own sort kept over the reset, by the new texts).
                    EXPECT_EQ(s(shown->index(0, 0).data().toString().section(' ', 0, 0)), "g1");
                });
                for (const QString &request : seen("data")) {
                    QPair<int, int> at = cell(request.section('|', 1));
                    EXPECT_TRUE(at.first >= 0 && at.first < c.rows && at.second >= 0 && at.second < c.cols)
                        << s(request);
                }
                EXPECT_FALSE(seen("data").isEmpty()) << "the new rows are asked for";
                // The script goes with this function; the table may still paint.
                onQtThread([&] { answer() = nullptr; });
            });
        }, ChildOptions()});
    }
    expectScenariosPass(scenarios);
}
