// Bringing a script's window to the front.
#ifndef ZQPLOT_ZQRAISEWINDOW_H
#define ZQPLOT_ZQRAISEWINDOW_H

class QWidget;

// Raises the window and then every shown window that belongs to it (a
// dialog or message box whose parent lies inside it), so that these stay in
// front of it, as a window manager keeps a window's transient windows. A
// box opened while the window was being drawn for the first time would
// otherwise end up behind it, out of sight.
void ZQ_RaiseWindowWithDialogs(QWidget *window);

#endif
