// The command table, the dispatch by command name and the "quit" row.

#include <stdarg.h>
#include <stdio.h>

#include <QByteArray>
#include <QHash>
#include <QtGlobal>

#include <new>

#include "ZQGraphicsServerHandlers.h"
#include "ZQ_CNumbers.h"
#include "ZQ_MessageHandler.h"
#include "zelkutil.h"
#include "ZUConfigure.h"

// Rows whose handler is null are not in this build yet: the dispatch treats
// their names as unrecognised until a handler is named in the row.
const ZQ_GraphicsServer_command_row ZQ_GraphicsServer_commands[] = {
    {"mainwindow", ZQ_GraphicsServer_mainwindow},
    {"mainwindow_getframe", ZQ_GraphicsServer_mainwindow_getframe},
    {"viewport", ZQ_GraphicsServer_viewport},
    {"viewport_callback", ZQ_GraphicsServer_viewport_callback},
    {"getwcoords", ZQ_GraphicsServer_getwcoords},
    {"axes", ZQ_GraphicsServer_axes},
    {"text", ZQ_GraphicsServer_text},
    {"polyline", ZQ_GraphicsServer_polyline},
    {"polypoint", ZQ_GraphicsServer_polypoint},
    {"polypoint_callback", ZQ_GraphicsServer_polypoint_callback},
    {"map", ZQ_GraphicsServer_map},
    {"map_setdefaults", ZQ_GraphicsServer_map_setdefaults},
    {"map_gettaskbar", ZQ_GraphicsServer_map_gettaskbar},
    {"mapevents", ZQ_GraphicsServer_mapevents},
    {"mapevents_setdefaults", ZQ_GraphicsServer_mapevents_setdefaults},
    {"mapevents_setdefaults_nort", ZQ_GraphicsServer_mapevents_setdefaults_nort},
    {"mapevents_seteventview", ZQ_GraphicsServer_mapevents_seteventview},
    {"mapevents_refresheventview", ZQ_GraphicsServer_mapevents_refresheventview},
    {"mapevents_getmap", ZQ_GraphicsServer_mapevents_getmap},
    {"mapevents_gettaskbar", ZQ_GraphicsServer_mapevents_gettaskbar},
    {"mapevents_callback", ZQ_GraphicsServer_mapevents_callback},
    {"textpopup", ZQ_GraphicsServer_textpopup},
    {"configure", ZQ_GraphicsServer_configure},
    {"itemhide", ZQ_GraphicsServer_itemhide},
    {"itemshow", ZQ_GraphicsServer_itemshow},
    {"delete", ZQ_GraphicsServer_delete},
    {"hide", ZQ_GraphicsServer_hide},
    {"show", ZQ_GraphicsServer_show},
    {"totop", ZQ_GraphicsServer_totop},
    {"tobottom", ZQ_GraphicsServer_tobottom},
    {"setlayer", ZQ_GraphicsServer_setlayer},
    {"setlayervisibility", ZQ_GraphicsServer_setlayervisibility},
    {"setitemstale", ZQ_GraphicsServer_setitemstale},
    {"getviewport", ZQ_GraphicsServer_getviewport},
    {"position", ZQ_GraphicsServer_position},
    {"getgeometry", ZQ_GraphicsServer_getgeometry},
    {"geometry", ZQ_GraphicsServer_geometry},
    {"geometry_fixed", ZQ_GraphicsServer_fixed_geometry},
    {"getscreen", ZQ_GraphicsServer_getscreen},
    {"update", ZQ_GraphicsServer_update},
    {"print", ZQ_GraphicsServer_print},
    {"printdialog", ZQ_GraphicsServer_printdialog},
    {"pagedialog", ZQ_GraphicsServer_pagedialog},
    {"frame", ZQ_GraphicsServer_frame},
    {"frame_seteventtransparency", ZQ_GraphicsServer_frame_seteventtransparency},
    {"frame_cleareventtransparency", ZQ_GraphicsServer_frame_cleareventtransparency},
    {"gridlayout", ZQ_GraphicsServer_gridlayout},
    {"gridlayout_addwidget", ZQ_GraphicsServer_gridlayout_addwidget},
    {"gridlayout_columnstretch", ZQ_GraphicsServer_gridlayout_columnstretch},
    {"gridlayout_rowstretch", ZQ_GraphicsServer_gridlayout_rowstretch},
    {"formlayout", ZQ_GraphicsServer_formlayout},
    {"formlayout_addrow", ZQ_GraphicsServer_formlayout_addrow},
    {"splitter", ZQ_GraphicsServer_splitter},
    {"splitter_addwidget", ZQ_GraphicsServer_splitter_addwidget},
    {"button", ZQ_GraphicsServer_button},
    {"button_text", ZQ_GraphicsServer_button_text},
    {"menubar", ZQ_GraphicsServer_menubar},
    {"menubar_addmenu", ZQ_GraphicsServer_menubar_addmenu},
    {"menu", ZQ_GraphicsServer_menu},
    {"menu_additem", ZQ_GraphicsServer_menu_additem},
    {"menu_addmenu", ZQ_GraphicsServer_menu_addmenu},
    {"menu_addseparator", ZQ_GraphicsServer_menu_addseparator},
    {"lineedit", ZQ_GraphicsServer_lineedit},
    {"lineedit_text", ZQ_GraphicsServer_lineedit_text},
    {"setstylesheet", ZQ_GraphicsServer_setstylesheet},
    {"filedialog", ZQ_GraphicsServer_filedialog},
    {"spreadsheet", ZQ_GraphicsServer_spreadsheet},
    {"spreadsheet_select_row", ZQ_GraphicsServer_spreadsheet_select_row},
    {"spreadsheet_show_row", ZQ_GraphicsServer_spreadsheet_show_row},
    {"spreadsheet_reset", ZQ_GraphicsServer_spreadsheet_reset},
    {"spreadsheet_sortbycolumn", ZQ_GraphicsServer_spreadsheet_sortbycolumn},
    {"qt_callback", ZQ_GraphicsServer_qt_callback},
    {"quit", ZQ_GraphicsServer_quit},
};

const int ZQ_GraphicsServer_command_count = sizeof(ZQ_GraphicsServer_commands) / sizeof(ZQ_GraphicsServer_commands[0]);

// Command name to handler; filled once per process on the thread that
// becomes the Qt thread, read on the Qt thread only.
static QHash<QString, ZQ_GraphicsServer_handler> ZQ_GraphicsServer_proc_hash;

char debug_line[512];

void ZQ_GraphicsString_init()
{
    if (!ZQ_GraphicsServer_proc_hash.isEmpty()) return;
    for (int i = 0; i < ZQ_GraphicsServer_command_count; i++) {
        if (ZQ_GraphicsServer_commands[i].handler == nullptr) continue;
        ZQ_GraphicsServer_proc_hash.insert(QString(ZQ_GraphicsServer_commands[i].name),
                                           ZQ_GraphicsServer_commands[i].handler);
    }
}

// Where in the log the command this thread is running began (a log
// serial): its error reply (ZQ_GraphicsServer_error2) takes this thread's
// messages from there on.
extern thread_local long ZQ_GraphicsServer_command_mark __attribute__((tls_model("initial-exec")));
QString ZQ_GraphicsServer_no_memory_text();

int ZQ_GraphicsServer_process(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command,
                              ZQ_GraphicsServer_response *reply)
{
    // A command run from inside another (a callback's command, run in
    // place) has its own beginning; the outer one's is back after it.
    struct MarkScope {
        long saved = ZQ_GraphicsServer_command_mark;
        MarkScope() { ZQ_GraphicsServer_command_mark = log_queue_serial(); }
        ~MarkScope() { ZQ_GraphicsServer_command_mark = saved; }
    } mark;
    ZQ_GraphicsServer_handler handler = ZQ_GraphicsServer_proc_hash.value(command->name, nullptr);
    if (handler != nullptr) {
        // A command that runs out of memory is answered as failed; left to
        // Qt's event loop the exception would end the process.
        try {
            return handler(server, command, reply);
        } catch (const std::bad_alloc &) {
            try {
                zu_register_error(0, "ZQ_GraphicsServer_process: out of memory in '%s'.\n",
                                  ZU_ShownValue(command->name.toLocal8Bit().constData()).c_str());
                ZQ_GraphicsServer_error2(server, reply);
            } catch (const std::bad_alloc &) {
                reply->status = 1;
                reply->list.clear();
                reply->text = ZQ_GraphicsServer_no_memory_text();
            }
            return -1;
        }
    }
    zu_register_error(0, "ZQ_GraphicsServer_process: Unrecognized command '%s'.\n",
                      ZU_ShownValue(command->name.toLocal8Bit().constData()).c_str());
    ZQ_GraphicsServer_error2(server, reply);
    return -1;
}

void ZQ_GraphicsServer_trace(const char *format, ...)
{
    if (!zqplot_debug) return;
    va_list ap;
    va_start(ap, format);
    ZQ_vsnprintf_c(debug_line, sizeof(debug_line), format, ap);
    va_end(ap);
    qDebug("%s", debug_line);
}

// Reached only when "quit" is run in place on the Qt thread; through the
// FIFOs the command loop answers "quit" itself.
ZQ_GS_HANDLER(ZQ_GraphicsServer_quit)
{
    server->state = ZQ_GS_STATE_QUIT;
    reply->status = 0;
    reply->text = command->handle;
    reply->list.clear();
    return 0;
}
