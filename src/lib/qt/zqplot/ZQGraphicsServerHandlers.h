// The command handlers of the graphics server, one per row of the command
// table, private to the library. Every handler runs on the Qt thread, fills
// the reply in every case and returns 0 on success or -1 on failure (after
// queuing its own message and calling ZQ_GraphicsServer_error2).
//
// Every handler is declared here, so that a handler is added by defining it
// in a source file of its own and naming it in its row of the table in
// ZQGraphicsServerCommands.cpp.
#ifndef ZQPLOT_ZQGRAPHICSSERVERHANDLERS_H
#define ZQPLOT_ZQGRAPHICSSERVERHANDLERS_H

#include <QByteArray>
#include <functional>
#include <QString>

#include "ZQGraphicsServer.h"

// One row of the command table.
struct ZQ_GraphicsServer_command_row {
    const char *name;
    ZQ_GraphicsServer_handler handler;  // null: not available in this build
};

extern const ZQ_GraphicsServer_command_row ZQ_GraphicsServer_commands[];
extern const int ZQ_GraphicsServer_command_count;

// The handlers' trace buffer; Qt thread only. A handler formats one line
// into it and writes it at once (handlers may nest).
extern char debug_line[512];
// When zqplot_debug is set: formats one line into debug_line (cut at 511
// bytes) and writes it through Qt's debug stream.
// Runs a modal dialog's exec (or a static dialog call) so that a request to
// end the command loop made meanwhile (Ctrl-C in the script, an exit from
// a callback) closes the modal dialogs instead of waiting for the user.
void ZQ_GraphicsServer_run_modal(ZQ_GraphicsServer *server, const std::function<void()> &run);
void ZQ_GraphicsServer_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

#define ZQ_GS_HANDLER(name) \
    int name(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command, ZQ_GraphicsServer_response *reply)

ZQ_GS_HANDLER(ZQ_GraphicsServer_mainwindow);
ZQ_GS_HANDLER(ZQ_GraphicsServer_mainwindow_getframe);
ZQ_GS_HANDLER(ZQ_GraphicsServer_viewport);
ZQ_GS_HANDLER(ZQ_GraphicsServer_viewport_callback);
ZQ_GS_HANDLER(ZQ_GraphicsServer_getwcoords);
ZQ_GS_HANDLER(ZQ_GraphicsServer_axes);
ZQ_GS_HANDLER(ZQ_GraphicsServer_text);
ZQ_GS_HANDLER(ZQ_GraphicsServer_polyline);
ZQ_GS_HANDLER(ZQ_GraphicsServer_polypoint);
ZQ_GS_HANDLER(ZQ_GraphicsServer_polypoint_callback);
ZQ_GS_HANDLER(ZQ_GraphicsServer_map);
ZQ_GS_HANDLER(ZQ_GraphicsServer_map_setdefaults);
ZQ_GS_HANDLER(ZQ_GraphicsServer_map_gettaskbar);
ZQ_GS_HANDLER(ZQ_GraphicsServer_map);
ZQ_GS_HANDLER(ZQ_GraphicsServer_map_setdefaults);
ZQ_GS_HANDLER(ZQ_GraphicsServer_map_gettaskbar);
ZQ_GS_HANDLER(ZQ_GraphicsServer_mapevents);
ZQ_GS_HANDLER(ZQ_GraphicsServer_mapevents_setdefaults);
ZQ_GS_HANDLER(ZQ_GraphicsServer_mapevents_setdefaults_nort);
ZQ_GS_HANDLER(ZQ_GraphicsServer_mapevents_seteventview);
ZQ_GS_HANDLER(ZQ_GraphicsServer_mapevents_refresheventview);
ZQ_GS_HANDLER(ZQ_GraphicsServer_mapevents_getmap);
ZQ_GS_HANDLER(ZQ_GraphicsServer_mapevents_gettaskbar);
ZQ_GS_HANDLER(ZQ_GraphicsServer_mapevents_callback);
ZQ_GS_HANDLER(ZQ_GraphicsServer_textpopup);
ZQ_GS_HANDLER(ZQ_GraphicsServer_configure);
ZQ_GS_HANDLER(ZQ_GraphicsServer_itemhide);
ZQ_GS_HANDLER(ZQ_GraphicsServer_itemshow);
ZQ_GS_HANDLER(ZQ_GraphicsServer_delete);
ZQ_GS_HANDLER(ZQ_GraphicsServer_hide);
ZQ_GS_HANDLER(ZQ_GraphicsServer_show);
ZQ_GS_HANDLER(ZQ_GraphicsServer_totop);
ZQ_GS_HANDLER(ZQ_GraphicsServer_tobottom);
ZQ_GS_HANDLER(ZQ_GraphicsServer_setlayer);
ZQ_GS_HANDLER(ZQ_GraphicsServer_setlayervisibility);
ZQ_GS_HANDLER(ZQ_GraphicsServer_setitemstale);
ZQ_GS_HANDLER(ZQ_GraphicsServer_getviewport);
ZQ_GS_HANDLER(ZQ_GraphicsServer_position);
ZQ_GS_HANDLER(ZQ_GraphicsServer_getgeometry);
ZQ_GS_HANDLER(ZQ_GraphicsServer_geometry);
ZQ_GS_HANDLER(ZQ_GraphicsServer_fixed_geometry);
ZQ_GS_HANDLER(ZQ_GraphicsServer_getscreen);
ZQ_GS_HANDLER(ZQ_GraphicsServer_update);
ZQ_GS_HANDLER(ZQ_GraphicsServer_print);
ZQ_GS_HANDLER(ZQ_GraphicsServer_printdialog);
ZQ_GS_HANDLER(ZQ_GraphicsServer_pagedialog);
ZQ_GS_HANDLER(ZQ_GraphicsServer_frame);
ZQ_GS_HANDLER(ZQ_GraphicsServer_frame_seteventtransparency);
ZQ_GS_HANDLER(ZQ_GraphicsServer_frame_cleareventtransparency);
ZQ_GS_HANDLER(ZQ_GraphicsServer_gridlayout);
ZQ_GS_HANDLER(ZQ_GraphicsServer_gridlayout_addwidget);
ZQ_GS_HANDLER(ZQ_GraphicsServer_gridlayout_columnstretch);
ZQ_GS_HANDLER(ZQ_GraphicsServer_gridlayout_rowstretch);
ZQ_GS_HANDLER(ZQ_GraphicsServer_formlayout);
ZQ_GS_HANDLER(ZQ_GraphicsServer_formlayout_addrow);
ZQ_GS_HANDLER(ZQ_GraphicsServer_splitter);
ZQ_GS_HANDLER(ZQ_GraphicsServer_splitter_addwidget);
ZQ_GS_HANDLER(ZQ_GraphicsServer_button);
ZQ_GS_HANDLER(ZQ_GraphicsServer_button_text);
ZQ_GS_HANDLER(ZQ_GraphicsServer_menubar);
ZQ_GS_HANDLER(ZQ_GraphicsServer_menubar_addmenu);
ZQ_GS_HANDLER(ZQ_GraphicsServer_menu);
ZQ_GS_HANDLER(ZQ_GraphicsServer_menu_additem);
ZQ_GS_HANDLER(ZQ_GraphicsServer_menu_addmenu);
ZQ_GS_HANDLER(ZQ_GraphicsServer_menu_addseparator);
ZQ_GS_HANDLER(ZQ_GraphicsServer_lineedit);
ZQ_GS_HANDLER(ZQ_GraphicsServer_lineedit_text);
ZQ_GS_HANDLER(ZQ_GraphicsServer_setstylesheet);
ZQ_GS_HANDLER(ZQ_GraphicsServer_filedialog);
ZQ_GS_HANDLER(ZQ_GraphicsServer_spreadsheet);
ZQ_GS_HANDLER(ZQ_GraphicsServer_spreadsheet_select_row);
ZQ_GS_HANDLER(ZQ_GraphicsServer_spreadsheet_show_row);
ZQ_GS_HANDLER(ZQ_GraphicsServer_spreadsheet_reset);
ZQ_GS_HANDLER(ZQ_GraphicsServer_spreadsheet_sortbycolumn);
ZQ_GS_HANDLER(ZQ_GraphicsServer_qt_callback);
ZQ_GS_HANDLER(ZQ_GraphicsServer_quit);

// Small helpers shared by the handler files.
namespace zq_handler {

// A command text as the local 8-bit bytes that messages are written in.
inline QByteArray local(const QString &text)
{
    return text.toLocal8Bit();
}

// The error reply: the error register's text, which it then clears.
inline int fail(ZQ_GraphicsServer *server, ZQ_GraphicsServer_response *reply)
{
    ZQ_GraphicsServer_error2(server, reply);
    return -1;
}

inline int succeed(ZQ_GraphicsServer_response *reply, const QString &text)
{
    reply->status = 0;
    reply->text = text;
    reply->list.clear();
    return 0;
}

}  // namespace zq_handler

#endif
