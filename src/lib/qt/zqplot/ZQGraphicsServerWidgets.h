// Helpers shared by the handlers of the widget commands (layouts,
// splitters, buttons, menus, line edits, file dialogs, spreadsheets). Qt
// thread only, like the handlers.
#ifndef ZQPLOT_ZQGRAPHICSSERVERWIDGETS_H
#define ZQPLOT_ZQGRAPHICSSERVERWIDGETS_H

#include <QString>

#include "ZQGraphicsServer.h"

class QObject;
class QWidget;

namespace zq_widgets {

// The object registered under handle (its type through type), or null with
// the registry's line and then "<who>: ZQ_GraphicsServer_get_item(<handle>)
// error." queued.
void *lookup(ZQ_GraphicsServer *server, const QString &handle, const char *who, int *type);

// The widget into which a new child of a frame or of the main window goes:
// the frame itself, or the main window's central frame. Null with the
// lookup messages, or "<who>: parent must be a frame or mainwindow.",
// queued. The registered parent object goes to *parent_object when given.
QWidget *parent_widget(ZQ_GraphicsServer *server, const QString &handle, const char *who, QObject **parent_object,
                       int *parent_type = nullptr);

// A decimal integer argument; -1 with "<who>: <name> conversion error
// '<text>'." queued when text is not one.
int to_int(const QString &text, const char *who, const char *name, int *value);

}  // namespace zq_widgets

#endif
