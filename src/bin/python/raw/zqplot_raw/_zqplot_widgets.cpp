// The module functions that build windows out of plain Qt widgets held by
// the graphics server (layouts, splitters, buttons, line edits, menus),
// the file dialog and the spreadsheet, whose cells a Python procedure
// supplies. What the widgets do when used reaches Python through the
// callbacks (_zqplot_callback.cpp).

#include <stdlib.h>
#include <string.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <string>

#include "_zqplot_callback.h"
#include "_zqplot_request.h"
#include "pyglue.h"
#include "ZUConfigure.h"

using namespace zqplot_request;

namespace {

// One command with positional texts to the target; 0, or None after the
// function's failure line (its name and the word or handle it names).
PyObject *command_zero(const char *function, const char *named, const char *command, const char *target,
                       QStringList *texts)
{
    // Only the sign of send's result is looked at; anything the server puts into the reply record
    // is dropped with it. The texts pointer may be null, as menu_addseparator passes it.
    Reply reply;
    if (send(reply, command, qtext(target), texts) < 0) return send_failed(function, named);
    return zero();
}

// As command_zero, with the first entry of the reply list (a new handle)
// as the result.
PyObject *command_first_entry(const char *function, const char *named, const char *command, const char *target,
                              QStringList *texts)
{
    Reply reply;
    if (send(reply, command, qtext(target), texts) < 0) return send_failed(function, named);
    // An empty reply list gives text_value an empty QString rather than indexing past the end, so
    // a reply without a handle still yields a value.
    return text_value(reply.record->list.isEmpty() ? QString() : reply.record->list[0]);
}

// "%d" of each number.
QStringList numbers(std::initializer_list<int> values)
{
    // Each number becomes its decimal text, in the given order: numbers({2, 0, 1, 3}) gives "2",
    // "0", "1", "3".
    QStringList texts;
    for (int value : values) texts << QString::number(value);
    return texts;
}

}  // namespace

PyObject *python_zqplot_gridlayout(PyObject *, PyObject *args)
{
    // The one-argument creators differ only in the kind text; parsing the parent handle and
    // sending the request are shared in create_from_parent.
    return create_from_parent(args, "Usage: _zqplot_gridlayout(parent_handle)", "gridlayout");
}

PyObject *python_zqplot_gridlayout_addwidget(PyObject *, PyObject *args)
{
    const char *layout = nullptr, *widget = nullptr;
    int row = 0, column = 0, rowspan = 0, columnspan = 0;
    // Two handle texts then four ints; a missing or non-integer argument returns the usage error
    // before anything is sent.
    if (!py_parse_args(args, "ssiiii", &layout, &widget, &row, &column, &rowspan, &columnspan))
        return usage_error(
            "Usage: _zqplot_gridlayout_addwidget(layout, widget, fromrow, fromcolumn, rowspan, columnspan)");
    // The widget handle leads, then row, column, rowspan and columnspan: (layout, w, 1, 0, 1, 2)
    // sends w, "1", "0", "1", "2" to the layout.
    QStringList texts = QStringList{qtext(widget)} + numbers({row, column, rowspan, columnspan});
    // The failure line names "addwidget", as the form and splitter additions also do, while the
    // command sent is gridlayout_addwidget.
    return command_zero("python_zqplot_addwidget", "addwidget", "gridlayout_addwidget", layout, &texts);
}

PyObject *python_zqplot_gridlayout_columnstretch(PyObject *, PyObject *args)
{
    const char *layout = nullptr;
    int column = 0, stretch = 0;
    if (!py_parse_args(args, "sii", &layout, &column, &stretch))
        return usage_error("Usage: _zqplot_gridlayout_columnstretch(layout, column, stretch)");
    // Column index, then stretch factor, both as decimal text; no range check is made here, so a
    // negative value reaches the server as given.
    QStringList texts = numbers({column, stretch});
    return command_zero("python_zqplot_columnstretch", "columnstretch", "gridlayout_columnstretch", layout, &texts);
}

PyObject *python_zqplot_gridlayout_rowstretch(PyObject *, PyObject *args)
{
    const char *layout = nullptr;
    int row = 0, stretch = 0;
    if (!py_parse_args(args, "sii", &layout, &row, &stretch))
        return usage_error("Usage: _zqplot_gridlayout_rowstretch(layout, row, stretch)");
    // Same shape as the column stretch, with the row index first.
    QStringList texts = numbers({row, stretch});
    return command_zero("python_zqplot_rowstretch", "rowstretch", "gridlayout_rowstretch", layout, &texts);
}

PyObject *python_zqplot_formlayout(PyObject *, PyObject *args)
{
    return create_from_parent(args, "Usage: _zqplot_formlayout(parent_handle)", "formlayout");
}

PyObject *python_zqplot_formlayout_addrow(PyObject *, PyObject *args)
{
    const char *layout = nullptr, *widget = nullptr, *text = nullptr;
    if (!py_parse_args(args, "sss", &layout, &widget, &text))
        return usage_error("Usage: _zqplot_formlayout_addrow(layout, widget, text)");
    // Widget handle first, then the label text.
    QStringList texts{qtext(widget), qtext(text)};
    return command_zero("python_zqplot_formlayout_addrow", "addwidget", "formlayout_addrow", layout, &texts);
}

PyObject *python_zqplot_splitter(PyObject *, PyObject *args)
{
    static const char usage[] = "Usage: _zqplot_splitter(parent_handle[, 'vertical'])";
    // The default makes the orientation optional: with only the parent given, "horizontal" is
    // sent.
    const char *parent = nullptr, *orientation = "horizontal";
    if (!py_parse_args(args, "s|s", &parent, &orientation)) return usage_error(usage);
    // Only the two exact lowercase words pass; "Vertical" or "v" gets a report naming the value
    // plus the usage error, and no item is made.
    if (strcmp(orientation, "horizontal") != 0 && strcmp(orientation, "vertical") != 0) {
        report(format("python_zqplot_splitter: Unrecognized orientation '%s'\n", ZU_ShownValue(orientation).c_str()));
        return usage_error(usage);
    }
    // The orientation is the only creation text passed to python_zqplot_create_item beside the
    // parent and the kind.
    QStringList texts{qtext(orientation)};
    return python_zqplot_create_item(qtext(parent), "splitter", &texts);
}

PyObject *python_zqplot_splitter_addwidget(PyObject *, PyObject *args)
{
    const char *splitter = nullptr, *widget = nullptr;
    int index = 0;
    if (!py_parse_args(args, "ssi", &splitter, &widget, &index))
        return usage_error("Usage: _zqplot_splitter_addwidget(splitter, widget, index)");
    // Widget handle, then the insertion index as decimal text.
    QStringList texts{qtext(widget), QString::number(index)};
    return command_zero("python_zqplot_splitter_ addwidget", "addwidget", "splitter_addwidget", splitter, &texts);
}

PyObject *python_zqplot_button(PyObject *, PyObject *args)
{
    return create_from_parent(args, "Usage: _zqplot_button(parent_handle)", "button");
}

PyObject *python_zqplot_button_text(PyObject *, PyObject *args)
{
    const char *button = nullptr, *text = nullptr;
    if (!py_parse_args(args, "ss", &button, &text)) return usage_error("Usage: _zqplot_button_text(button, text)");
    QStringList texts{qtext(text)};
    return command_zero("python_zqplot_button_text", "button_text", "button_text", button, &texts);
}

PyObject *python_zqplot_lineedit(PyObject *, PyObject *args)
{
    return create_from_parent(args, "Usage: _zqplot_lineedit(parent_handle)", "lineedit");
}

PyObject *python_zqplot_lineedit_text(PyObject *, PyObject *args)
{
    const char *lineedit = nullptr, *text = nullptr;
    if (!py_parse_args(args, "ss", &lineedit, &text))
        return usage_error("Usage: _zqplot_lineedit_text(lineedit, text)");
    QStringList texts{qtext(text)};
    return command_zero("python_zqplot_lineedit_text", "lineedit_text", "lineedit_text", lineedit, &texts);
}

PyObject *python_zqplot_menubar(PyObject *, PyObject *args)
{
    return create_from_parent(args, "Usage: _zqplot_menubar(parent_handle)", "menubar");
}

PyObject *python_zqplot_menu(PyObject *, PyObject *args)
{
    return create_from_parent(args, "Usage: _zqplot_menu(parent_handle)", "menu");
}

PyObject *python_zqplot_menubar_addmenu(PyObject *, PyObject *args)
{
    const char *menubar = nullptr, *title = nullptr;
    if (!py_parse_args(args, "ss", &menubar, &title))
        return usage_error("Usage: _zqplot_menubar_addmenu(menubar, title)");
    QStringList texts{qtext(title)};
    // The reply's first entry is returned instead of 0, since adding a menu answers with the new
    // menu's handle.
    return command_first_entry("python_zqplot_menubar_addmenu", "menubar_addmenu", "menubar_addmenu", menubar, &texts);
}

PyObject *python_zqplot_menu_addmenu(PyObject *, PyObject *args)
{
    const char *menu = nullptr, *title = nullptr;
    if (!py_parse_args(args, "ss", &menu, &title)) return usage_error("Usage: _zqplot_menu_addmenu(menu, title)");
    QStringList texts{qtext(title)};
    return command_first_entry("python_zqplot_menu_addmenu", "menu_addmenu", "menu_addmenu", menu, &texts);
}

PyObject *python_zqplot_menu_additem(PyObject *, PyObject *args)
{
    const char *menu = nullptr, *action = nullptr, *title = nullptr;
    if (!py_parse_args(args, "sss", &menu, &action, &title))
        return usage_error("Usage: _zqplot_menu_additem(menu, action, title)");
    QStringList texts{qtext(action), qtext(title)};
    // The action text precedes the title; the result is the first reply entry, as for the menus.
    return command_first_entry("python_zqplot_menu_additem", "menu_additem", "menu_additem", menu, &texts);
}

PyObject *python_zqplot_menu_addseparator(PyObject *, PyObject *args)
{
    const char *menu = nullptr;
    if (!py_parse_args(args, "s", &menu)) return usage_error("Usage: _zqplot_menu_addseparator(menu)");
    return command_zero("python_zqplot_menu_addseparator", "menu_addseparator", "menu_addseparator", menu, nullptr);
}

PyObject *python_zqplot_filedialog(PyObject *, PyObject *args)
{
    static const char usage[] = "Usage: _zqplot_filedialog(parent_handle, caption, directory, filter[, 'onetime'])";
    const char *parent = nullptr, *caption = nullptr, *directory = nullptr, *filter = nullptr, *onetime = nullptr;
    // The argument count picks the form before any parsing, because the two forms return different
    // things: four arguments create a dialog item, five run a one-time dialog and return the
    // chosen files.
    Py_ssize_t n = PyTuple_Size(args);
    if (n == 4) {
        if (!py_parse_args(args, "ssss", &parent, &caption, &directory, &filter)) return usage_error(usage);
        QStringList texts{qtext(caption), qtext(directory), qtext(filter)};
        // Four arguments: whatever python_zqplot_create_item returns is the result.
        return python_zqplot_create_item(qtext(parent), "filedialog", &texts);
    }
    // Three, or six and more, arguments fail here without being parsed.
    if (n != 5) return usage_error(usage);
    // Any fifth text asks for the one-time dialog.
    if (!py_parse_args(args, "sssss", &parent, &caption, &directory, &filter, &onetime)) return usage_error(usage);
    // The literal "onetime" is sent whatever the fifth text says: 'x' has the same effect as
    // 'onetime'.
    QStringList texts{qtext(caption), qtext(directory), qtext(filter), "onetime"};
    Reply reply;
    // Here the failure line names the parent handle rather than a command word.
    if (send(reply, "filedialog", qtext(parent), &texts) < 0) return send_failed("python_zqplot_filedialog", parent);
    const QStringList &files = reply.record->list;
    // One tuple item per file name in the reply list, in its order; an empty list gives an empty
    // tuple.
    PyObject *tuple = PyTuple_New(files.size());
    if (tuple == nullptr) return none();
    for (int i = 0; i < files.size(); i++) {
        PyObject *name = text_value(files[i]);
        // PyTuple_SET_ITEM takes over the reference that text_value returned, so nothing is
        // released afterwards.
        PyTuple_SET_ITEM(tuple, i, name);
    }
    return tuple;
}

PyObject *python_zqplot_spreadsheet(PyObject *, PyObject *args)
{
    const char *parent = nullptr, *instance = nullptr, *pfstring = nullptr;
    PyObject *callback = nullptr;
    // "O" accepts the callback as any object; whether it will do is left to
    // python_zqplot_callback_refused.
    if (!py_parse_args(args, "sOss", &parent, &callback, &instance, &pfstring))
        return usage_error("Usage: _zqplot_spreadsheet(parent_handle, callback, instance, pfstring)");
    // A table whose requests could never be answered is not made; its
    // first requests come as it is made, so a name must resolve now.
    if (python_zqplot_callback_refused("python_zqplot_spreadsheet", callback, instance, true))
        return PyErr_Occurred() ? nullptr : none();
    // The server keeps the data text with the table and nobody frees it:
    // shared with every equal one (tables made again and again with the
    // same callback add none). The parameter text is read while the table
    // is built.
    void *data = python_zqplot_callback_data(callback, instance);
    // Any Python error left pending by the call above is discarded before the request is sent.
    PyErr_Clear();
    // A heap copy of the parameter text, so that it outlives the argument tuple if the command
    // runs after this call has returned (the -2 case below).
    char *params = strdup(pfstring);
    // Three pointers, in this order: the configure callback, the callback data and the parameter
    // copy.
    QList<void *> pointers{reinterpret_cast<void *>(&python_zqplot_spreadsheet_config_callback), data, params};
    Reply reply;
    // The return code is kept because -2 is handled apart from other failures.
    const int rc = send_pointers(reply, "spreadsheet", qtext(parent), pointers);
    if (rc < 0) {
        // The log's messages go into the report as the reason for the failure.
        std::string log = log_messages();
        report(format("python_zqplot_spreadsheet: ZQ_GraphicsServer_send_extra(%s,%s) error: '%s'",
                      ZU_ShownValue(parent).c_str(),
                      "spreadsheet", log.c_str()));
        // A table that was not made keeps no parameters; a command given
        // up while it waited (-2) may still be run, and read them.
        if (rc != -2) free(params);
        return none();
    }
    // The table has read its parameters.
    free(params);
    // The new table's handle comes back as the reply's text, not as an entry of its list.
    return text_value(reply.record->text);
}

namespace {

// The table functions after _zqplot_spreadsheet: a handle, integers sent
// as "%d" texts; the failure line names the command.
PyObject *table_command(const char *function, const char *command, const char *table, QStringList texts)
{
    // The command word serves both as the failure line's name and as the command sent; texts is
    // taken by value, so a temporary from numbers() can be passed straight in.
    return command_zero(function, command, command, table, &texts);
}

}  // namespace

PyObject *python_zqplot_spreadsheet_select_row(PyObject *, PyObject *args)
{
    const char *table = nullptr;
    int row = 0;
    if (!py_parse_args(args, "si", &table, &row))
        return usage_error("Usage: python_zqplot_spreadsheet_select_row(spreadsheet, row)");
    // The row goes as a single decimal text: row 4 sends "4".
    return table_command("python_zqplot_spreadsheet_select_row", "spreadsheet_select_row", table, numbers({row}));
}

PyObject *python_zqplot_spreadsheet_show_row(PyObject *, PyObject *args)
{
    const char *table = nullptr;
    int row = 0;
    if (!py_parse_args(args, "si", &table, &row))
        return usage_error("Usage: python_zqplot_spreadsheet_show_row(spreadsheet, row)");
    // Same single text as select_row, under the show_row command.
    return table_command("python_zqplot_spreadsheet_show_row", "spreadsheet_show_row", table, numbers({row}));
}

PyObject *python_zqplot_spreadsheet_reset(PyObject *, PyObject *args)
{
    const char *table = nullptr;
    int nrows = 0, ncols = 0;
    if (!py_parse_args(args, "sii", &table, &nrows, &ncols))
        return usage_error("Usage: python_zqplot_spreadsheet_reset(spreadsheet, nrows, ncols)");
    // Row count, then column count: (table, 10, 3) sends "10", "3".
    return table_command("python_zqplot_spreadsheet_reset", "spreadsheet_reset", table, numbers({nrows, ncols}));
}

PyObject *python_zqplot_spreadsheet_sortbycolumn(PyObject *, PyObject *args)
{
    const char *table = nullptr;
    int column = 0, reverse = 0;
    // With "si|i", reverse keeps its 0 when only two arguments are given, so "0" is sent; any
    // other int is sent as given, e.g. 1 sends "1".
    if (!py_parse_args(args, "si|i", &table, &column, &reverse))
        return usage_error("Usage: python_zqplot_spreadsheet_sortbycolumn(spreadsheet, icol[, reverse])");
    return table_command("python_zqplot_spreadsheet_sortbycolumn", "spreadsheet_sortbycolumn", table,
                         numbers({column, reverse}));
}
