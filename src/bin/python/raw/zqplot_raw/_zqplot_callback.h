// The trampolines that the graphics server calls on its Qt thread, and the
// module functions defined outside _zqplot.cpp (callback registration, the
// layout, button, menu, line-edit, file-dialog and spreadsheet functions).
#ifndef ZQPLOT_RAW_ZQPLOT_CALLBACK_H
#define ZQPLOT_RAW_ZQPLOT_CALLBACK_H

#include "_zqplot.h"

#include <QString>
#include <QStringList>
#include <QVariant>

class ZQEvent;
class ZQGlyph;
class ZQXVCallbackEvent;
struct XVEvent;

// The callback data text of a callback and its client string (procedure
// string, a blank, client string), kept for the rest of the process (the
// server hands it back with every call and nobody frees it), one copy for
// equal texts. Needs the interpreter lock.
void *python_zqplot_callback_data(PyObject *callback, const char *instance);

// Whether a callback can never be called: a name no object can have, or an
// object that is not callable and has no callable method of the instance
// text's name. Then it is reported once, naming function ("...; nothing
// registered."), and true is returned; with a Python error still set when
// the object's own look-up raised something of its own. A name is looked
// up when the callback fires, so one defined later is taken; with
// found_now (a caller that fires at once) it must name a callable in
// __main__ already. Needs the interpreter lock.
bool python_zqplot_callback_refused(const char *function, PyObject *callback, const char *instance,
                                    bool found_now = false);

// Each trampoline gets its callback data text (procedure string, a blank,
// client string) as its last argument, calls the procedure with the
// callback text and reports its own failures; none fails to the server.

// A viewport's input event; the event is the trampoline's and is deleted.
void python_zqplot_viewport_callback(void *viewport, ZQEvent *event, void *data);
// A polypoint's glyph pass; 1 always, so that no event is consumed.
int python_zqplot_glyph_callback(ZQGlyph *glyph, ZQEvent *event, void *data);
// A map of events: a glyph pass (kind 0 event, 1 origin, 2 association,
// 3 detection; display mode 0 all events, 1 one selected), a change of the
// display mode (with the selected event, or null), a processed change
// report of the event cache.
void python_zqplot_mapevents_glyph_callback(ZQGlyph *glyph, ZQEvent *event, int kind, int display_mode,
                                            void *data);
void python_zqplot_mapevents_event_callback(XVEvent *event, int display_mode, void *data);
void python_zqplot_mapevents_eventview_callback(ZQXVCallbackEvent *report, void *data);
// A button click, a line edit's Return, a menu action, files chosen in a
// file dialog; an invalid value.
QVariant python_zqplot_button_callback(void *widget, QString handle, QStringList texts, int type, void *data);
// A spreadsheet's request; the procedure's reply as the value the table
// wants (invalid: no data).
QVariant python_zqplot_spreadsheet_config_callback(void *widget, QString handle, QStringList requests, int type,
                                                   void *data);

PyObject *python_zqplot_register_callback(PyObject *, PyObject *args);
PyObject *python_zqplot_gridlayout(PyObject *, PyObject *args);
PyObject *python_zqplot_gridlayout_addwidget(PyObject *, PyObject *args);
PyObject *python_zqplot_gridlayout_columnstretch(PyObject *, PyObject *args);
PyObject *python_zqplot_gridlayout_rowstretch(PyObject *, PyObject *args);
PyObject *python_zqplot_formlayout(PyObject *, PyObject *args);
PyObject *python_zqplot_formlayout_addrow(PyObject *, PyObject *args);
PyObject *python_zqplot_splitter(PyObject *, PyObject *args);
PyObject *python_zqplot_splitter_addwidget(PyObject *, PyObject *args);
PyObject *python_zqplot_button(PyObject *, PyObject *args);
PyObject *python_zqplot_button_text(PyObject *, PyObject *args);
PyObject *python_zqplot_lineedit(PyObject *, PyObject *args);
PyObject *python_zqplot_lineedit_text(PyObject *, PyObject *args);
PyObject *python_zqplot_menubar(PyObject *, PyObject *args);
PyObject *python_zqplot_menu(PyObject *, PyObject *args);
PyObject *python_zqplot_menubar_addmenu(PyObject *, PyObject *args);
PyObject *python_zqplot_menu_addmenu(PyObject *, PyObject *args);
PyObject *python_zqplot_menu_additem(PyObject *, PyObject *args);
PyObject *python_zqplot_menu_addseparator(PyObject *, PyObject *args);
PyObject *python_zqplot_filedialog(PyObject *, PyObject *args);
PyObject *python_zqplot_spreadsheet(PyObject *, PyObject *args);
PyObject *python_zqplot_spreadsheet_select_row(PyObject *, PyObject *args);
PyObject *python_zqplot_spreadsheet_show_row(PyObject *, PyObject *args);
PyObject *python_zqplot_spreadsheet_reset(PyObject *, PyObject *args);
PyObject *python_zqplot_spreadsheet_sortbycolumn(PyObject *, PyObject *args);

#endif
