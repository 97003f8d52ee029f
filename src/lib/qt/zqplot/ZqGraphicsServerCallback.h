// Widget callbacks: how the graphics server tells the script side that the
// user clicked a button, pressed Return in a line edit, triggered a menu
// entry or confirmed a file dialog, and how a spreadsheet asks the script
// for its cell texts, colours and header texts.
//
// The script side registers one plain function and a user-data pointer per
// item with the command "qt_callback" (raw pointers sent with
// ZQ_GraphicsServer_send_extra: first the function, then the user data);
// a spreadsheet brings its own with the "spreadsheet" command. Records are
// kept in ZQ_GraphicsServer_callbacks, keyed by the item's handle (for a
// spreadsheet its handle followed by "_").
//
// Contract of a callback function:
// - it is called on the Qt thread, synchronously, while Qt emits the item's
//   signal or paints (after "exec", or inside a modal dialog a command runs);
// - its arguments are the record's widget, the record's handle (the key),
//   the argument list of the call, the record's type code and the record's
//   user data;
// - it may send graphics-server commands: sent from the Qt thread they are
//   run in place and answered before the send returns (a button's callback
//   may set its own button's text);
// - its result is used only by the spreadsheet's requests (cell text,
//   colour, accent mark, header text, "sort_ok"); the four widget signals
//   drop it;
// - it reports its own failures; the server learns nothing of them.
#ifndef ZQPLOT_ZQGRAPHICSSERVERCALLBACK_H
#define ZQPLOT_ZQGRAPHICSSERVERCALLBACK_H

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

// The plain function that "qt_callback" and "spreadsheet" carry.
typedef QVariant (*ZQ_GraphicsServer_callback_proc)(void *widget, QString handle, QStringList args, int type,
                                                     void *userdata);

// One registered callback; copied and assigned by value.
struct ZqGraphicsServerCallback {
    void *userdata = nullptr;  // the sender's; handed back, never read or freed
    void *widget = nullptr;    // button, line edit, action, file dialog or table view
    int type = 0;              // item type code: 13, 16, 17, 18 or 19
    QString handle;            // the key the record is stored under
    std::function<QVariant(void *, QString, QStringList, int, void *)> function;  // empty: no call
};

// Handle text (a spreadsheet's with "_" added) to its record; one per
// process, Qt thread only. Storing under a present key replaces the record;
// entries stay until the process ends.
extern QHash<QString, ZqGraphicsServerCallback> ZQ_GraphicsServer_callbacks;

// Calls the callback stored under key with args, on a copy of the record
// (so that a callback that registers others cannot disturb the call), and
// returns its result. No record or an empty function: no call, an invalid
// QVariant, and *called (when given) 0. Never throws: a callback that runs
// out of memory answers an invalid QVariant, counted as a drawing cut
// short (ZQ_note_drawing_short).
QVariant ZQ_GraphicsServer_run_callback(const QString &key, const QStringList &args, int *called = nullptr);

class QAbstractButton;
class QAction;
class QFileDialog;
class QLineEdit;

// The signal handlers that the creating commands connect. Each holds the
// object and its handle for as long as the object lives, and calls the
// handle's callback with the list the signal gives:
// button clicked: its current text; line edit Return: its current text;
// action triggered: its text; file dialog confirmed: its selected files,
// emptied when the only one is the dialog's current folder.
void ZQ_GraphicsServer_connect_button(QAbstractButton *button, const QString &handle);
void ZQ_GraphicsServer_connect_lineedit(QLineEdit *lineedit, const QString &handle);
void ZQ_GraphicsServer_connect_action(QAction *action, const QString &handle);
void ZQ_GraphicsServer_connect_filedialog(QFileDialog *dialog, const QString &handle);

#endif
