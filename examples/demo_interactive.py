# An interactive plot: measured points in a viewport, a button bar, and a
# table of the same points. Clicking a row of the table (or Previous and
# Next) highlights its point in the plot; Clear takes the highlight away.
# Run it with:  zqpy examples/demo_interactive.py [seconds]
# With a number of seconds the window closes by itself after that time;
# otherwise it stays until it is closed.
import math
import sys
import threading

from quorvane import _zqplot as zq


def check(result, what):
    if result is None:
        sys.stderr.write("demo_interactive: %s failed\n" % what)
        sys.exit(1)
    return result


seconds = 0.0
if len(sys.argv) > 1:
    try:
        seconds = float(sys.argv[1])
    except ValueError:
        sys.stderr.write("demo_interactive: '%s' is not a number of seconds\n" % sys.argv[1])
        sys.exit(2)

# The points: a damped swing sampled once a second.
POINTS = [(t, math.exp(-t / 6.0) * math.cos(t * 0.9)) for t in range(12)]
MARK, HIGHLIGHT = "#1f4fbf", "#e01010"

window = check(zq._zqplot_mainwindow("none", 1), "mainwindow")
frame = check(zq._zqplot_mainwindow_getframe(window), "mainwindow_getframe")
layout = check(zq._zqplot_gridlayout(frame), "gridlayout")

# The button bar.
bar = check(zq._zqplot_frame(frame), "frame")
bar_layout = check(zq._zqplot_gridlayout(bar), "gridlayout")
buttons = {}
for column, label in enumerate(("Previous", "Next", "Clear")):
    button = check(zq._zqplot_button(bar), "button")
    check(zq._zqplot_button_text(button, label), "button_text")
    check(zq._zqplot_gridlayout_addwidget(bar_layout, button, 0, column, 1, 1), "addwidget")
    buttons[button] = label
status = check(zq._zqplot_lineedit(bar), "lineedit")
check(zq._zqplot_gridlayout_addwidget(bar_layout, status, 0, 3, 1, 1), "addwidget")
check(zq._zqplot_gridlayout_columnstretch(bar_layout, 3, 1), "columnstretch")

# The plot: each point a marker text at its data position.
viewport = check(zq._zqplot_viewport(frame), "viewport")
check(zq._zqplot_configure(viewport,
                           "xleft", -0.5, "xright", 11.5, "ybottom", -0.8, "ytop", 1.1,
                           "mleft", 70, "mright", 20, "mbottom", 50, "mtop", 20,
                           "fill", "white", "fill_frame", "#e8e8e8"), "configure viewport")
axes = check(zq._zqplot_axes(viewport), "axes")
check(zq._zqplot_configure(axes, "xlabel", "Time (s)", "ylabel", "Amplitude"), "configure axes")
markers = []
for x, y in POINTS:
    marker = check(zq._zqplot_text(viewport, "o", "%gd" % x, "%gd" % y), "text")
    check(zq._zqplot_configure(marker, "justification", "cc", "color_text", MARK, "font", "Sans 14 Bold"),
          "configure marker")
    markers.append(marker)

selected = [None]


def highlight(row):
    """Marks the point of the row (None: no point) and says which it is."""
    if selected[0] is not None:
        zq._zqplot_configure(markers[selected[0]], "color_text", MARK, "font", "Sans 14 Bold")
    selected[0] = row
    if row is not None:
        zq._zqplot_configure(markers[row], "color_text", HIGHLIGHT, "font", "Sans 28 Bold")
        zq._zqplot_lineedit_text(status, "point %d: t = %g s, a = %.3f" % ((row,) + POINTS[row]))
    else:
        zq._zqplot_lineedit_text(status, "")
    zq._zqplot_update(viewport)


def request_of(text):
    """The request texts of a table's callback text."""
    lines = text.split("\n")
    if len(lines) > 2 and lines[2] == "request &Tbl{":
        return lines[3:lines.index("}", 3)]
    if len(lines) > 2 and lines[2].startswith("request "):
        return [lines[2][len("request "):]]
    return []


# The table's rows show the points in the order of this list, which a
# click on a column header sorts.
order = list(range(len(POINTS)))


def cell(point, column):
    return (point, POINTS[point][0], POINTS[point][1])[column]


def table_callback(text):
    request = request_of(text)
    if not request:
        return None
    kind = request[0]
    if kind in ("data", "foreground"):
        row, column = map(int, request[1].split())
        point = order[row]
        if kind == "foreground":
            return HIGHLIGHT if point == selected[0] else "default"
        return "%d" % point if column == 0 else "%.3f" % cell(point, column)
    if kind == "headerdata":
        section, orientation = int(request[1]), request[2]
        if orientation == "horizontal":
            return ("Point", "Time (s)", "Amplitude")[section]
        return "%d" % (section + 1)
    if kind == "sort":
        column, descending = int(request[1]), request[2] == "1"
        order.sort(key=lambda point: cell(point, column), reverse=descending)
        # The highlight stays on its point only if its new row is selected
        # now; otherwise the table clears it and reports row -1.
        if selected[0] is not None:
            zq._zqplot_spreadsheet_show_row(table, order.index(selected[0]))
        return "sort_ok"
    if kind == "selection_changed":
        row = int(request[1])
        highlight(order[row] if row >= 0 else None)
    return None


table = check(zq._zqplot_spreadsheet(frame, table_callback, "points",
                                     "nrows %d\nncols 3\nfont_size 12\ndefault_cell_width 110\n" % len(POINTS)),
              "spreadsheet")


def clicked(text):
    handle = text.split("\n")[1][len("handle "):]
    label = buttons.get(handle)
    if label == "Clear":
        highlight(None)
        zq._zqplot_spreadsheet_reset(table, len(POINTS), 3)
        return
    row = None if selected[0] is None else order.index(selected[0])
    if label == "Next":
        row = 0 if row is None else min(row + 1, len(POINTS) - 1)
    elif label == "Previous":
        row = len(POINTS) - 1 if row is None else max(row - 1, 0)
    # The table reports the selection back, which highlights the point.
    zq._zqplot_spreadsheet_select_row(table, row)


for button in buttons:
    check(zq._zqplot_register_callback(button, clicked, "bar"), "register_callback")
check(zq._zqplot_spreadsheet_sortbycolumn(table, 0, 0), "sortbycolumn")

check(zq._zqplot_gridlayout_addwidget(layout, bar, 0, 0, 1, 1), "addwidget")
check(zq._zqplot_gridlayout_addwidget(layout, viewport, 1, 0, 1, 1), "addwidget")
check(zq._zqplot_gridlayout_addwidget(layout, table, 2, 0, 1, 1), "addwidget")
check(zq._zqplot_gridlayout_rowstretch(layout, 1, 3), "rowstretch")
check(zq._zqplot_gridlayout_rowstretch(layout, 2, 2), "rowstretch")

check(zq._zqplot_geometry(window, 50, 50, 800, 700, 0), "geometry")
check(zq._zqplot_show(window), "show")

zq._zqplot_qtmainloop()
if seconds > 0:
    timer = threading.Timer(seconds, zq._zqplot_quit)
    timer.daemon = True
    timer.start()

# Callbacks run while the script waits here.
zq._zqplot_pymainloop()
