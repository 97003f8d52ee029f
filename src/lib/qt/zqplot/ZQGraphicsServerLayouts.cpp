// Commands that arrange widgets: grid layouts ("gridlayout",
// "gridlayout_addwidget", "gridlayout_columnstretch",
// "gridlayout_rowstretch"), form layouts ("formlayout",
// "formlayout_addrow") and splitters ("splitter", "splitter_addwidget").
// Every test comes before the first Qt operation, so a failed command
// creates and changes nothing.

#include <QByteArray>
#include <QFormLayout>
#include <QGridLayout>
#include <QSplitter>
#include <QWidget>

#include "ZQGraphicsServerHandlers.h"
#include "ZQGraphicsServerItems.h"
#include "ZQGraphicsServerWidgets.h"
#include "zuerror.h"

using zq_handler::fail;
using zq_handler::local;
using zq_handler::succeed;

namespace {

// The rows and columns a grid layout may use. Qt indexes its grid with
// whatever it is given: a negative row or column writes outside its
// tables, an index near the integer limit overflows as the grid grows, and
// every layout pass walks a table of rows x columns cells (a million here,
// some megabytes), so tens of thousands each way take gigabytes and
// minutes. No window shows a fraction of this many cells.
const int ZQ_GS_GRID_MAX = 1000;

// A row or column index of the grid: 0 up to ZQ_GS_GRID_MAX - 1.
bool grid_index_ok(int value, const char *who, const char *name)
{
    if (value >= 0 && value < ZQ_GS_GRID_MAX) return true;
    zu_register_error(0, "%s: %s %d is outside the grid (0 to %d).\n", who, name, value, ZQ_GS_GRID_MAX - 1);
    return false;
}

// A span from index: -1 (to the last row or column), or 1 and more
// without reaching past the grid's last row or column.
bool grid_span_ok(int from, int span, const char *who, const char *name)
{
    if (span == -1 || (span >= 1 && span <= ZQ_GS_GRID_MAX - from)) return true;
    zu_register_error(0, "%s: %s %d from %d is outside the grid (-1 for all the rest, or 1 to %d).\n", who, name,
                      span, from, ZQ_GS_GRID_MAX - from);
    return false;
}

// Kinds a grid cell or a splitter holds as a widget.
bool is_placeable_widget(int type)
{
    switch (type) {
        case ZQ_GS_VIEWPORT:
        case ZQ_GS_FRAME:
        case ZQ_GS_SPLITTER:
        case ZQ_GS_BUTTON:
        case ZQ_GS_MENUBAR:
        case ZQ_GS_MENU:
        case ZQ_GS_LINEEDIT:
        case ZQ_GS_SPREADSHEET:
            return true;
        default:
            return false;
    }
}

// The layout of the command's target when it is of the wanted type, with
// the handler's messages queued otherwise.
template <class L>
L *target_layout(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command, const char *who, int wanted,
                 const char *verb)
{
    int type = -1;
    void *item = zq_widgets::lookup(server, command->handle, who, &type);
    if (item == nullptr) return nullptr;
    L *layout = nullptr;
    if (type == wanted) layout = qobject_cast<L *>(ZQ_GraphicsServer_item_qobject(type, item));
    if (layout == nullptr)
        zu_register_error(0, "%s: %s must have %s item, not %s.\n", who, verb, ZQ_GraphicsServer_kind_word(wanted),
                          local(command->handle).constData());
    return layout;
}

// A widget holds one layout. Qt would make a second one on it without a
// widget to lay out (it warns and installs nothing), so what a script
// placed in it would never be shown: it is refused instead. A frame
// filled by a viewport holds the viewport's layout.
bool has_no_layout(QWidget *parent, const ZQ_GraphicsServer_command *command, const char *who)
{
    if (parent->layout() == nullptr) return true;
    zu_register_error(0, "%s: %s already has a layout; a second one would show nothing.\n", who,
                      local(command->handle).constData());
    return false;
}

// True when candidate is layout itself or holds it, at any depth: adding
// it to layout would make a loop that Qt walks for ever.
bool holds_layout(QLayout *candidate, QLayout *layout)
{
    for (QObject *o = layout; o != nullptr; o = o->parent())
        if (o == candidate) return true;
    return false;
}

// True when widget is place or holds it at any depth. Qt reparents a
// widget into a place inside it by walking a loop that never ends, and a
// widget put into its own layout is refused by Qt without a word.
bool holds_widget(QWidget *widget, QWidget *place)
{
    for (QWidget *w = place; w != nullptr; w = w->parentWidget())
        if (w == widget) return true;
    return false;
}

// Gives a pane just added to a splitter a fair share of it. Left to
// itself, a splitter sizes its panes by what their widgets ask for, and
// gives all the room left to those that grow: a frame, which asks for
// nothing, gets no width beside a table, which grows, and the user sees
// no pane at all. Before the splitter is shown (its panes' sizes are then
// those of a provisional layout) every pane gets the same weight; once it
// is shown, the new pane gets its share and the others keep their
// proportions in what is left.
void share_splitter(QSplitter *splitter, QWidget *pane)
{
    QList<int> sizes = splitter->sizes();
    const int added = splitter->indexOf(pane);
    const int n = sizes.size();
    if (added < 0 || n == 0) return;
    long long total = 0;
    for (int i = 0; i < n; i++)
        if (i != added) total += sizes[i];
    if (!splitter->isVisible() || total <= 0 || n == 1) {
        // Weights only: the splitter spreads its size in proportion.
        for (int &size : sizes) size = 100;
    } else {
        for (int i = 0; i < n; i++) {
            if (i == added) continue;
            QWidget *w = splitter->widget(i);
            if (w != nullptr && w->isHidden()) {
                // A hidden pane counts 0 here; given 0 it would be taken
                // as collapsed and stay at 0 when shown again. It keeps a
                // share of its own for then.
                sizes[i] = static_cast<int>(total / n);
            } else {
                sizes[i] = static_cast<int>(sizes[i] * static_cast<long long>(n - 1) / n);
            }
        }
        sizes[added] = static_cast<int>(total / n);
    }
    splitter->setSizes(sizes);
}

}  // namespace

ZQ_GS_HANDLER(ZQ_GraphicsServer_gridlayout)
{
    const char *who = "ZQ_GraphicsServer_gridlayout";
    QWidget *parent = zq_widgets::parent_widget(server, command->handle, who, nullptr);
    if (parent == nullptr || !has_no_layout(parent, command, who)) return fail(server, reply);
    QGridLayout *layout = new QGridLayout(parent);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    QString handle;
    ZQ_GraphicsServer_set_item(server, ZQ_GS_GRIDLAYOUT, static_cast<QObject *>(layout), handle);
    ZQ_GraphicsServer_trace("%s = new QGridLayout(%s)", local(handle).constData(), local(command->handle).constData());
    return succeed(reply, handle);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_gridlayout_addwidget)
{
    const char *who = "ZQ_GraphicsServer_gridlayout_addwidget";
    QGridLayout *layout = target_layout<QGridLayout>(server, command, who, ZQ_GS_GRIDLAYOUT,
                                                     "addwidget");
    if (layout == nullptr) return fail(server, reply);
    if (command->args.size() != 5) {
        zu_register_error(0, "%s: addwidget needs 5 arguments.\n", who);
        return fail(server, reply);
    }
    int child_type = -1;
    void *child = zq_widgets::lookup(server, command->args[0], who, &child_type);
    if (child == nullptr) return fail(server, reply);
    static const char *const names[] = {"fromrow", "fromcolumn", "rowspan", "columnspan"};
    int value[4];
    for (int i = 0; i < 4; i++) {
        if (zq_widgets::to_int(command->args[i + 1], who, names[i], &value[i]) < 0) return fail(server, reply);
    }
    if (!grid_index_ok(value[0], who, "fromrow") || !grid_index_ok(value[1], who, "fromcolumn") ||
        !grid_span_ok(value[0], value[2], who, "rowspan") || !grid_span_ok(value[1], value[3], who, "columnspan"))
        return fail(server, reply);
    QObject *object = ZQ_GraphicsServer_item_qobject(child_type, child);
    QWidget *widget = is_placeable_widget(child_type) ? qobject_cast<QWidget *>(object) : nullptr;
    QLayout *nested = nullptr;
    if (child_type == ZQ_GS_GRIDLAYOUT || child_type == ZQ_GS_FORMLAYOUT) nested = qobject_cast<QLayout *>(object);
    if (widget == nullptr && nested == nullptr) {
        zu_register_error(0, "%s: addwidget widget must be frame, button, menubar, menu, spreadsheet, splitter or "
                             "viewport.\n", who);
        return fail(server, reply);
    }
    // Every layout made by a command is its widget's layout, and Qt nests
    // no layout that has a parent: it would warn and place nothing, and the
    // script would be told that it had.
    if (nested != nullptr && nested->parent() != nullptr) {
        zu_register_error(0, "%s: layout %s already belongs to a widget and cannot be nested.\n", who,
                          local(command->args[0]).constData());
        return fail(server, reply);
    }
    if (nested != nullptr && holds_layout(nested, layout)) {
        zu_register_error(0, "%s: layout %s cannot be nested in itself or in a layout it holds.\n", who,
                          local(command->args[0]).constData());
        return fail(server, reply);
    }
    if (widget != nullptr && holds_widget(widget, layout->parentWidget())) {
        zu_register_error(0, "%s: %s cannot be placed in %s, which is its own layout or lies inside it.\n", who,
                          local(command->args[0]).constData(), local(command->handle).constData());
        return fail(server, reply);
    }
    if (widget != nullptr)
        layout->addWidget(widget, value[0], value[1], value[2], value[3], Qt::Alignment());
    else
        layout->addLayout(nested, value[0], value[1], value[2], value[3], Qt::Alignment());
    ZQ_GraphicsServer_trace("%s->addWidget(%s, %d, %d, %d, %d)", local(command->handle).constData(),
                            local(command->args[0]).constData(), value[0], value[1], value[2], value[3]);
    return succeed(reply, command->handle);
}

// "gridlayout_columnstretch" and "gridlayout_rowstretch".
static int grid_stretch(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command,
                        ZQ_GraphicsServer_response *reply, bool column)
{
    const char *who = column ? "ZQ_GraphicsServer_gridlayout_columnstretch" : "ZQ_GraphicsServer_gridlayout_rowstretch";
    const char *word = column ? "columnstretch" : "rowstretch";
    QGridLayout *layout = target_layout<QGridLayout>(
        server, command, who, ZQ_GS_GRIDLAYOUT,
        word);
    if (layout == nullptr) return fail(server, reply);
    if (command->args.size() != 2) {
        zu_register_error(0, "%s: %s needs 2 arguments.\n", who, word);
        return fail(server, reply);
    }
    int index = 0, stretch = 0;
    if (zq_widgets::to_int(command->args[0], who, column ? "column" : "row", &index) < 0 ||
        zq_widgets::to_int(command->args[1], who, "stretch", &stretch) < 0 ||
        !grid_index_ok(index, who, column ? "column" : "row"))
        return fail(server, reply);
    if (column) {
        layout->setColumnStretch(index, stretch);
        ZQ_GraphicsServer_trace("%s->setColumnStretch(%d, %d)", local(command->handle).constData(), index, stretch);
    } else {
        layout->setRowStretch(index, stretch);
        ZQ_GraphicsServer_trace("%s->setRowStretch(%d, %d)", local(command->handle).constData(), index, stretch);
    }
    return succeed(reply, command->handle);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_gridlayout_columnstretch)
{
    return grid_stretch(server, command, reply, true);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_gridlayout_rowstretch)
{
    return grid_stretch(server, command, reply, false);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_formlayout)
{
    const char *who = "ZQ_GraphicsServer_formlayout";
    QWidget *parent = zq_widgets::parent_widget(server, command->handle, who, nullptr);
    if (parent == nullptr || !has_no_layout(parent, command, who)) return fail(server, reply);
    QFormLayout *layout = new QFormLayout(parent);
    layout->setHorizontalSpacing(10);
    layout->setContentsMargins(0, 0, 0, 0);
    QString handle;
    ZQ_GraphicsServer_set_item(server, ZQ_GS_FORMLAYOUT, static_cast<QObject *>(layout), handle);
    ZQ_GraphicsServer_trace("%s = new QFormLayout(%s)", local(handle).constData(), local(command->handle).constData());
    return succeed(reply, handle);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_formlayout_addrow)
{
    const char *who = "ZQ_GraphicsServer_formlayout_addrow";
    QFormLayout *layout = target_layout<QFormLayout>(server, command, who, ZQ_GS_FORMLAYOUT,
                                                     "addrow");
    if (layout == nullptr) return fail(server, reply);
    if (command->args.size() != 2) {
        zu_register_error(0, "%s: addrow needs 2 arguments.\n", who);
        return fail(server, reply);
    }
    int child_type = -1;
    void *child = zq_widgets::lookup(server, command->args[0], who, &child_type);
    if (child == nullptr) return fail(server, reply);
    QWidget *widget = nullptr;
    if (child_type == ZQ_GS_BUTTON || child_type == ZQ_GS_MENUBAR || child_type == ZQ_GS_LINEEDIT)
        widget = qobject_cast<QWidget *>(ZQ_GraphicsServer_item_qobject(child_type, child));
    if (widget == nullptr) {
        zu_register_error(0, "%s: addrow widget must be button, menubar or lineedit.\n", who);
        return fail(server, reply);
    }
    layout->addRow(command->args[1], widget);
    ZQ_GraphicsServer_trace("%s->addRow(%s, %s)", local(command->handle).constData(),
                            local(command->args[0]).constData(), local(command->args[1]).constData());
    return succeed(reply, command->handle);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_splitter)
{
    const char *who = "ZQ_GraphicsServer_splitter";
    QWidget *parent = zq_widgets::parent_widget(server, command->handle, who, nullptr);
    if (parent == nullptr) return fail(server, reply);
    bool vertical = !command->args.isEmpty() && command->args[0] == "vertical";
    QSplitter *splitter = new QSplitter(vertical ? Qt::Vertical : Qt::Horizontal, parent);
    QString handle;
    ZQ_GraphicsServer_set_item(server, ZQ_GS_SPLITTER, static_cast<QObject *>(splitter), handle);
    ZQ_GraphicsServer_trace(vertical ? "%s = new QSplitter(Qt::Vertical, %s)" : "%s = new QSplitter(Qt::Horizontal, %s)",
                            local(handle).constData(), local(command->handle).constData());
    return succeed(reply, handle);
}

ZQ_GS_HANDLER(ZQ_GraphicsServer_splitter_addwidget)
{
    const char *who = "ZQ_GraphicsServer_splitter_addwidget";
    QSplitter *splitter = target_layout<QSplitter>(server, command, who, ZQ_GS_SPLITTER,
                                                   "addwidget");
    if (splitter == nullptr) return fail(server, reply);
    if (command->args.size() != 2) {
        zu_register_error(0, "%s: addwidget needs 2 arguments.\n", who);
        return fail(server, reply);
    }
    int child_type = -1;
    void *child = zq_widgets::lookup(server, command->args[0], who, &child_type);
    if (child == nullptr) return fail(server, reply);
    int index = 0;
    if (zq_widgets::to_int(command->args[1], who, "index", &index) < 0) return fail(server, reply);
    QWidget *widget = nullptr;
    if (is_placeable_widget(child_type)) widget = qobject_cast<QWidget *>(ZQ_GraphicsServer_item_qobject(child_type, child));
    if (widget == nullptr) {
        zu_register_error(0, "%s: addwidget widget must be frame, button, menubar, menu, spreadsheet, splitter or "
                             "viewport.\n", who);
        return fail(server, reply);
    }
    if (holds_widget(widget, splitter)) {
        zu_register_error(0, "%s: %s cannot be placed in %s, which is itself or lies inside it.\n", who,
                          local(command->args[0]).constData(), local(command->handle).constData());
        return fail(server, reply);
    }
    bool added = splitter->indexOf(widget) < 0;
    splitter->insertWidget(index, widget);
    if (added) share_splitter(splitter, widget);
    ZQ_GraphicsServer_trace("%s->addWidget(%s, %d)", local(command->handle).constData(),
                            local(command->args[0]).constData(), index);
    return succeed(reply, command->handle);
}
