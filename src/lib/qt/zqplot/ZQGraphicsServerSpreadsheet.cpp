// The spreadsheet commands: "spreadsheet" creates and wires the view, the
// model, the sort proxy and the delegate; "spreadsheet_select_row",
// "spreadsheet_show_row", "spreadsheet_reset" and
// "spreadsheet_sortbycolumn" drive it.

#include <algorithm>
#include <QByteArray>
#include <QHeaderView>
#include <QSignalBlocker>

#include "ZQGraphicsServerHandlers.h"
#include "ZQGraphicsServerWidgets.h"
#include "ZQ_SortProxy.h"
#include "ZQ_SpreadsheetDelegate.h"
#include "ZQ_SpreadsheetModel.h"
#include "ZQ_SpreadsheetParams.h"
#include "ZQ_Tableview.h"
#include "ZqGraphicsServerCallback.h"
#include "zuerror.h"

using zq_handler::fail;
using zq_handler::local;
using zq_handler::succeed;

namespace {

// The spreadsheet view named by the command, after the argument count and
// the conversion of its arguments into values; null with the messages
// queued.
ZQ_Tableview *spreadsheet_command(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command, const char *who,
                                  const char *const *names, int count, int *values)
{
    int type = -1;
    void *item = zq_widgets::lookup(server, command->handle, who, &type);
    if (item == nullptr) return nullptr;
    ZQ_Tableview *view = nullptr;
    if (type == ZQ_GS_SPREADSHEET) view = qobject_cast<ZQ_Tableview *>(ZQ_GraphicsServer_item_qobject(type, item));
    if (view == nullptr || view->model == nullptr) {
        zu_register_error(0, "%s: %s must have spreadsheet item, not %s.\n", who, local(command->name).constData(),
                          local(command->handle).constData());
        return nullptr;
    }
    if (command->args.size() != count) {
        zu_register_error(0, "%s: %s needs %d arguments.\n", who, local(command->name).constData(), count);
        return nullptr;
    }
    for (int i = 0; i < count; i++) {
        if (zq_widgets::to_int(command->args[i], who, names[i], &values[i]) < 0) return nullptr;
    }
    return view;
}

// "spreadsheet_select_row" and "spreadsheet_show_row"; the second does not
// report the selection to the script.
int select_row(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command, ZQ_GraphicsServer_response *reply,
               const char *who, bool quiet)
{
    static const char *const names[] = {"row"};
    int row = 0;
    ZQ_Tableview *view = spreadsheet_command(server, command, who, names, 1, &row);
    if (view == nullptr) return fail(server, reply);
    QAbstractItemModel *shown = view->QTableView::model();
    // While a reset waits, the table already has its new rows: a row past
    // them is treated as one past the end.
    int nrows = std::min(shown != nullptr ? shown->rowCount() : 0, view->rowsAfterReset());
    // A row that is none (-1, or past the rows) leaves nothing selected.
    // The reset below would clear a selection without a word; the script
    // hears of it as it does when a sort clears one.
    if (!quiet && !(row >= 0 && row < nrows)) view->dropSelection();
    view->reset();
    if (row >= 0 && row < nrows) {
        if (quiet) view->quiet_selection = 1;
        view->selectRow(row);
        // A row that selects nothing (a table without columns) changes no
        // selection: the flag must not wait for the next one.
        view->quiet_selection = 0;
        view->scrollTo(shown->index(row, 0), QAbstractItemView::PositionAtCenter);
    }
    view->refresh();
    return succeed(reply, command->handle);
}

}  // namespace

ZQ_GS_HANDLER(ZQ_GraphicsServer_spreadsheet)
{
    const char *who = "ZQ_GraphicsServer_spreadsheet";
    QWidget *parent = zq_widgets::parent_widget(server, command->handle, who, nullptr);
    if (parent == nullptr) return fail(server, reply);
    if (command->extra.size() != 3) {
        zu_register_error(0, "%s: spreadsheet needs 3 arguments.\n", who);
        return fail(server, reply);
    }
    ZqSpreadsheetParams params;
    if (ZQ_GraphicsServer_parse_spreadsheet_params(static_cast<const char *>(command->extra[2]), params) < 0) {
        zu_register_error(0, "%s: ZQ_GraphicsServer_parse_spreadsheet_params() error.\n", who);
        return fail(server, reply);
    }
    ZQ_Tableview *view = new ZQ_Tableview(parent);
    view->setFocusPolicy(Qt::NoFocus);
    QString handle;
    ZQ_GraphicsServer_set_item(server, ZQ_GS_SPREADSHEET, static_cast<QObject *>(view), handle);
    ZQ_GraphicsServer_trace("%s = new ZQ_Tableview(%s)", local(handle).constData(), local(command->handle).constData());

    QString key = handle + "_";
    view->callback_key = key;
    ZqGraphicsServerCallback record;
    ZQ_GraphicsServer_callback_proc function = reinterpret_cast<ZQ_GraphicsServer_callback_proc>(command->extra[0]);
    if (function != nullptr) record.function = function;
    record.userdata = command->extra[1];
    record.widget = view;
    record.handle = key;
    record.type = ZQ_GS_SPREADSHEET;
    ZQ_GraphicsServer_callbacks.insert(key, record);

    ZQ_Tableview_setup(view, key, params);
    return succeed(reply, handle);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_spreadsheet_select_row)
{
    return select_row(server, command, reply, "ZQ_GraphicsServer_spreadsheet_select_row", false);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_spreadsheet_show_row)
{
    return select_row(server, command, reply, "ZQ_GraphicsServer_spreadsheet_show_row", true);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_spreadsheet_reset)
{
    const char *who = "ZQ_GraphicsServer_spreadsheet_reset";
    static const char *const names[] = {"nrows", "ncols"};
    int values[2] = {0, 0};
    ZQ_Tableview *view = spreadsheet_command(server, command, who, names, 2, values);
    if (view == nullptr) return fail(server, reply);
    if (!ZQ_SpreadsheetCountsFit(values[0], values[1], view->model->params.cell_height, who))
        return fail(server, reply);
    // Sent from inside one of the table's requests, the reset waits until
    // Qt has finished with the rows it is walking.
    view->resetCounts(values[0], values[1]);
    return succeed(reply, command->handle);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_spreadsheet_sortbycolumn)
{
    const char *who = "ZQ_GraphicsServer_spreadsheet_sortbycolumn";
    static const char *const names[] = {"icol", "reverse"};
    int values[2] = {0, 0};
    ZQ_Tableview *view = spreadsheet_command(server, command, who, names, 2, values);
    if (view == nullptr) return fail(server, reply);
    Qt::SortOrder order = values[1] != 0 ? Qt::DescendingOrder : Qt::AscendingOrder;
    // Qt's own sortByColumn would offer the sort twice (once when the
    // header's indicator moves and once more): the indicator is moved
    // quietly and the sort offered once.
    if (values[0] >= -1) {
        QHeaderView *header = view->horizontalHeader();
        {
            QSignalBlocker quiet(header);
            header->setSortIndicator(values[0], order);
        }
        header->viewport()->update();
        if (view->QTableView::model() != nullptr) view->QTableView::model()->sort(values[0], order);
    }
    view->refresh();
    return succeed(reply, command->handle);
}
