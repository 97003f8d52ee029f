// The callback texts that the _zqplot trampolines hand to Python
// procedures: what happened, in parameter-text syntax (one "key value"
// line each, arrays in "&Arr{" ... "}", lists in "&Tbl{" ... "}"), and
// the conversion of a spreadsheet procedure's reply into the value the
// table wants. Nothing here touches Python, so the texts can be checked
// without an interpreter.
#ifndef ZQPLOT_RAW_ZQPLOT_TEXTS_H
#define ZQPLOT_RAW_ZQPLOT_TEXTS_H

#include <QString>
#include <QStringList>
#include <QVariant>

class ZQEvent;
struct ZqGlyph;
struct XVEvent;
struct XVResponse;

// A text as a parameter value: written so that the receiving parameter
// text reads back exactly this text (newlines, '#', backslashes, a lone
// "}", a leading "&Tbl{", surrounding blanks are escaped). Ordinary texts
// come out unchanged.
QString python_zqplot_pf_value(const QString &text);

// The zqevent block of an input event.
QString python_zqplot_zqevent2str(const ZQEvent *event);
// The zqglyph block of a glyph; kind 0 event, 1 origin, 2 association,
// 3 detection, -1 a glyph that stands for no event-cache record. For kinds
// 0 to 3 the glyph's client data is the cached record (XVEvent, XVOrigin,
// XVAssociation, XVDetection) whose record numbers are written; without
// client data only the type line is. A null glyph gives "state unknown"
// and "index -1".
QString python_zqplot_glyph2str(const ZqGlyph *glyph, int kind);

// The texts of the trampolines, for the client string of their callback
// data text.
QString python_zqplot_viewport_text(int interaction_state, const QString &client, const ZQEvent *event);
QString python_zqplot_glyph_text(const QString &client, const ZQEvent *event, const ZqGlyph *glyph);
QString python_zqplot_mapevents_glyph_text(const QString &client, int display_mode, const ZQEvent *event,
                                           const ZqGlyph *glyph, int kind);
// The selected event (null when none) of a change of display mode.
QString python_zqplot_mapevents_event_text(const QString &client, int display_mode, const XVEvent *event);
// A processed change report (null: only the client line).
QString python_zqplot_mapevents_eventview_text(const QString &client, const XVResponse *report);
QString python_zqplot_button_callback_text(const QString &client, const QString &handle, const QStringList &texts);
QString python_zqplot_spreadsheet_text(const QString &client, const QString &handle, const QStringList &requests);

// The value a spreadsheet request gets from the procedure's reply text
// (have_reply false: the procedure gave no text). An invalid value means
// no data; *unparsable is set when a number was needed and the reply is
// none.
QVariant python_zqplot_spreadsheet_value(const QString &kind, const QString &reply, bool have_reply,
                                         bool *unparsable);

#endif
