#include "ruxstatsourcesview.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QSignalBlocker>

#include "ruxstatselectionmodel.h"
#include "ruxstatsortproxy.h"

#include <memory>
#include <vector>

void ruxstatFitColumnsToView(QTableView *view, bool always = false);

// Shared by both table views: they differ only in the first sort column and
// the size policy.
void ruxstatSetupTableView(QTableView *view, int sortColumn, QSizePolicy::Policy policy)
{
    view->setShowGrid(false);
    view->setSortingEnabled(true);
    view->sortByColumn(sortColumn, Qt::AscendingOrder);
    view->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view->setAlternatingRowColors(true);
    QSizePolicy sp(policy, policy);
    sp.setHorizontalStretch(0);
    sp.setVerticalStretch(0);
    view->setSizePolicy(sp);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view->horizontalHeader()->setSectionsMovable(true);
    view->horizontalHeader()->setStretchLastSection(true);
    ruxstatFitColumnsToView(view);
    // Every row is one line of the same font, so every row is as tall as
    // the first: fitting each of 10,000 rows to its contents after every
    // change would cost the GUI thread a layout of every cell.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->hide();
}

// Columns fit the rows the view can show at its height (the ones in view
// first, while it is shown) and their headers. Fitting them to a thousand
// of 10,000 rows after every poll, as the header would by itself, cost the
// GUI thread some 30 ms a poll, and a wider value out of view is seen only
// when scrolled to. A hidden view takes that many rows from the top. When
// the view grows it fits the rows that came into view at once.
void ruxstatFitColumnsToView(QTableView *view, bool always)
{
    int rowHeight = qMax(1, view->verticalHeader()->defaultSectionSize());
    // Parts of rows at the top and the bottom count too. A view taller than
    // its screen (while the window is laid out) shows no more than that.
    int height = view->viewport()->height();
    if (QScreen *screen = view->screen()) height = qMin(height, screen->geometry().height());
    int rows = height / rowHeight + 2;
    QHeaderView *columns = view->horizontalHeader();
    if (columns->resizeContentsPrecision() == rows && !always) return;
    columns->setResizeContentsPrecision(rows);
    // (The header's own slot that fits the sections by their modes.)
    QMetaObject::invokeMethod(columns, "resizeSections", Qt::DirectConnection);
}

// The height fitting the contents would give a row, from the first row
// that comes; the same for all.
void ruxstatFitRowHeight(QTableView *view, bool *fitted)
{
    if (*fitted || view->model() == nullptr || view->model()->rowCount() == 0) return;
    QHeaderView *rows = view->verticalHeader();
    int height = qMax(static_cast<QAbstractItemView *>(view)->sizeHintForRow(0), rows->sectionSizeHint(0));
    if (height <= 0) return;
    rows->setDefaultSectionSize(height);
    *fitted = true;
    ruxstatFitColumnsToView(view);
}

// A selection is carried through the sort proxy's layout changes by its
// records: before one, each row's selected columns are noted and the
// selection is cleared; afterwards the rows that are still there get their
// columns again, in whole runs of rows. Left to itself, the selection
// model would keep a persistent index per selected cell (per row for a
// sort) across each change, which at 100,000 selected rows held the GUI
// thread for seconds a poll, and a selection of the whole table would be
// kept by its corners, taking in records that came. The part of the
// selection still being made (the range of the last Shift+click or
// Shift+arrow) is carried apart from the rest, so that a Shift+click after
// the poll replaces it as it would have before: the range from the anchor
// can shrink as well as grow.
namespace {
struct SelectionByRecord {
    std::vector<quint32> columns; // per row before the change: finished
    std::vector<quint32> current; // per row: still being made
    QItemSelectionModel::SelectionFlags command;
    bool any = false;
};
} // namespace

static quint32 columnBits(int left, int right) { return RuxstatSelectionModel::columnBits(left, right); }

static void noteRanges(const QItemSelection &ranges, std::vector<quint32> &rows, QItemSelectionModel::SelectionFlags how,
                       int columns)
{
    for (const QItemSelectionRange &r : ranges) {
        if (r.parent().isValid() || !r.isValid()) continue;
        quint32 bits = (how & QItemSelectionModel::Rows) ? columnBits(0, columns - 1) : columnBits(r.left(), r.right());
        int top = r.top(), bottom = r.bottom();
        if (how & QItemSelectionModel::Columns) top = 0, bottom = (int)rows.size() - 1;
        for (int row = qMax(0, top); row <= bottom && row < (int)rows.size(); row++) rows[(size_t)row] |= bits;
    }
}

static void noteSelection(QTableView *view, SelectionByRecord *kept)
{
    kept->columns.clear();
    kept->current.clear();
    kept->any = false;
    QItemSelectionModel *selection = view->selectionModel();
    // The header's summary goes too (given again with the selection): Qt
    // would carry its whole-column ranges through the change cell by cell.
    QItemSelectionModel *header = view->horizontalHeader()->selectionModel();
    if (header != nullptr && header != selection) header->clearSelection();
    if (selection == nullptr || !selection->hasSelection()) return;
    const int rows = view->model()->rowCount(), columns = view->model()->columnCount();
    kept->columns.assign((size_t)rows, 0);
    if (auto *own = qobject_cast<RuxstatSelectionModel *>(selection)) {
        kept->command = own->inProgressCommand();
        if (!own->inProgress().isEmpty()) {
            kept->current.assign((size_t)rows, 0);
            noteRanges(own->inProgress(), kept->current, kept->command, columns);
        }
        noteRanges(own->takeFinished(), kept->columns, QItemSelectionModel::NoUpdate, columns);
        // Cells selected either way need not be selected again: fewer ranges.
        if (!kept->current.empty() && !(kept->command & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle)))
            for (int row = 0; row < rows; row++) kept->current[(size_t)row] &= ~kept->columns[(size_t)row];
    } else {
        noteRanges(selection->selection(), kept->columns, QItemSelectionModel::NoUpdate, columns);
    }
    kept->any = true;
    // Quietly: the layout change that follows repaints the whole view, and
    // telling the views of every range going (then coming back) cost them a
    // pass over every range each.
    const QSignalBlocker quiet(selection);
    selection->clearSelection();
}

// Ranges of whole runs of rows with the same columns, rows as they are now.
static QItemSelection rangesOf(RuxstatSortProxy *proxy, const std::vector<quint32> &was)
{
    const std::vector<int> &before = proxy->rowsBefore();
    auto columnsOf = [&](int row) {
        int at = before[(size_t)row];
        return at >= 0 && at < (int)was.size() ? was[(size_t)at] : 0u;
    };
    const int rows = (int)before.size(), columns = qMin(proxy->columnCount(), 32);
    QItemSelection ranges;
    for (int top = 0; top < rows;) {
        quint32 bits = columnsOf(top);
        int bottom = top;
        while (bottom + 1 < rows && columnsOf(bottom + 1) == bits) bottom++;
        for (int c = 0; bits != 0 && c < columns;) {
            if (!(bits & (1u << c))) {
                c++;
                continue;
            }
            int left = c;
            while (c < columns && (bits & (1u << c))) c++;
            ranges.append(QItemSelectionRange(proxy->index(top, left), proxy->index(bottom, c - 1)));
        }
        top = bottom + 1;
    }
    return ranges;
}

// The column header marks the columns that have selected cells and those
// wholly selected, and asks its selection model for each column as it
// paints: Qt's goes through (and copies) every selected range for each
// column, which with every other row selected cost the window most of a
// poll. The header gets a selection model of its own that holds the same
// answer in a range or two per column: a whole column where every row has
// it selected, one cell where only some do.
static void summarizeForHeader(QTableView *view, const std::vector<quint32> &rows)
{
    QItemSelectionModel *header = view->horizontalHeader()->selectionModel();
    QAbstractItemModel *model = view->model();
    if (header == nullptr || model == nullptr || header == view->selectionModel() || header->model() != model) return;
    quint32 any = 0, all = rows.empty() ? 0u : ~0u;
    for (quint32 bits : rows) {
        any |= bits;
        all &= bits;
    }
    const int count = model->rowCount(), columns = qMin(model->columnCount(), 32);
    QItemSelection summary;
    for (int c = 0; c < columns && count > 0; c++) {
        if (all & (1u << c))
            summary.append(QItemSelectionRange(model->index(0, c), model->index(count - 1, c)));
        else if (any & (1u << c))
            summary.append(QItemSelectionRange(model->index(0, c)));
    }
    if (summary == header->selection()) return;
    header->select(summary, QItemSelectionModel::ClearAndSelect);
}

static void restoreSelection(QTableView *view, RuxstatSortProxy *proxy, SelectionByRecord *kept)
{
    if (!kept->any) return;
    kept->any = false;
    QItemSelectionModel *selection = view->selectionModel();
    if (selection == nullptr || selection->model() != proxy) return;
    QItemSelection finished = rangesOf(proxy, kept->columns);
    QItemSelection current = kept->current.empty() ? QItemSelection() : rangesOf(proxy, kept->current);
    // The columns each row shows selected, as the selection model will
    // hold them.
    const std::vector<int> &before = proxy->rowsBefore();
    const QItemSelectionModel::SelectionFlags command =
        kept->command & (QItemSelectionModel::Select | QItemSelectionModel::Deselect | QItemSelectionModel::Toggle);
    auto shown = [&](int at) {
        quint32 done = (size_t)at < kept->columns.size() ? kept->columns[(size_t)at] : 0u;
        quint32 under = (size_t)at < kept->current.size() ? kept->current[(size_t)at] : 0u;
        if (command & QItemSelectionModel::Deselect) return done & ~under;
        if (command & QItemSelectionModel::Toggle) return done ^ under;
        return done | under;
    };
    // The header marks the columns that have selected cells and those
    // wholly selected: it is drawn again only when they change (it asks
    // Qt, which goes through every range for each column).
    quint32 anyBefore = 0, allBefore = kept->columns.empty() ? 0u : ~0u;
    for (int at = 0; at < (int)kept->columns.size(); at++) {
        quint32 bits = shown(at);
        anyBefore |= bits;
        allBefore &= bits;
    }
    std::vector<quint32> painted(before.size(), 0);
    quint32 anyAfter = 0, allAfter = before.empty() ? 0u : ~0u;
    for (size_t row = 0; row < before.size(); row++) {
        if (before[row] >= 0) painted[row] = shown(before[row]);
        anyAfter |= painted[row];
        allAfter &= painted[row];
    }
    kept->columns.clear();
    kept->columns.shrink_to_fit();
    kept->current.clear();
    kept->current.shrink_to_fit();
    {
        // Quietly, as it was taken: the layout change repaints the view.
        const QSignalBlocker quiet(selection);
        if (!finished.isEmpty()) {
            selection->select(finished, QItemSelectionModel::Select);
            // What was finished stays so: a Shift+click, Shift+arrow or drag
            // after the poll must not replace it.
            selection->select(QItemSelection(), QItemSelectionModel::Select);
        }
        if (!current.isEmpty()) selection->select(current, command | QItemSelectionModel::Current);
    }
    summarizeForHeader(view, painted);
    if (auto *own = qobject_cast<RuxstatSelectionModel *>(selection)) own->setRowColumns(std::move(painted));
    view->viewport()->update();
    if (anyBefore != anyAfter || allBefore != allAfter) view->horizontalHeader()->viewport()->update();
}

// Paints the cells as the table view does, but takes which cells are
// selected from the selection model's rows (one look-up a cell) rather
// than from Qt's search of every selected range for each cell. Draws the
// same: the same options, row backgrounds and delegate. Leaves to Qt
// (answers false) what these views never have: a grid, hidden rows, a
// root, hover tracking, another selection model.
bool ruxstatPaintCells(QTableView *view, QPaintEvent *event, QStyleOptionViewItem option)
{
    auto *selection = qobject_cast<RuxstatSelectionModel *>(view->selectionModel());
    QAbstractItemModel *model = view->model();
    const QHeaderView *rows = view->verticalHeader(), *columns = view->horizontalHeader();
    if (selection == nullptr || model == nullptr || selection->model() != model || view->showGrid() ||
        view->rootIndex().isValid() || rows->sectionsHidden() || view->viewport()->testAttribute(Qt::WA_Hover))
        return false;
    QPainter painter(view->viewport());
    if (columns->count() == 0 || rows->count() == 0 || view->itemDelegate() == nullptr) return true;
    const std::vector<quint32> &selected = selection->rowColumns();
    const bool alternate = view->alternatingRowColors(), rightToLeft = view->isRightToLeft();
    const int x = columns->length() - columns->offset() - (rightToLeft ? 0 : 1);
    const int y = rows->length() - rows->offset() - 1;
    const QModelIndex current = view->currentIndex();
    const bool focus = (view->hasFocus() || view->viewport()->hasFocus()) && current.isValid();

    // Each cell once, however many rectangles the region has.
    const int firstRow = qMax(rows->visualIndexAt(0), 0);
    int lastRow = rows->visualIndexAt(rows->height());
    if (lastRow == -1) lastRow = model->rowCount() - 1;
    int firstColumn = columns->visualIndexAt(0), lastColumn = columns->visualIndexAt(columns->width());
    if (rightToLeft) qSwap(firstColumn, lastColumn);
    if (firstColumn == -1) firstColumn = 0;
    if (lastColumn == -1) lastColumn = columns->count() - 1;
    const int across = lastColumn - firstColumn + 1;
    std::vector<char> drawn((size_t)qMax(0, (lastRow - firstRow + 1) * across), 0);

    for (QRect dirty : event->region()) {
        dirty.setBottom(qMin(dirty.bottom(), y));
        if (rightToLeft)
            dirty.setLeft(qMax(dirty.left(), view->viewport()->width() - x));
        else
            dirty.setRight(qMin(dirty.right(), x));
        if (!dirty.isValid()) continue;
        int left = columns->visualIndexAt(dirty.left()), right = columns->visualIndexAt(dirty.right());
        if (rightToLeft) qSwap(left, right);
        if (left == -1) left = 0;
        if (right == -1) right = columns->count() - 1;
        int bottom = rows->visualIndexAt(dirty.bottom());
        if (bottom == -1) bottom = rows->count() - 1;
        const int top = rows->visualIndexAt(dirty.top());
        bool alternateBase = (top & 1) && alternate;
        if (top == -1 || top > bottom) continue;
        for (int v = top; v <= bottom; v++) {
            const int row = rows->logicalIndex(v);
            const int rowY = view->rowViewportPosition(row), rowHeight = view->rowHeight(row);
            const quint32 bits = (size_t)row < selected.size() ? selected[(size_t)row] : 0u;
            for (int vc = left; vc <= right; vc++) {
                const long bit = (long)(v - firstRow) * across + vc - firstColumn;
                if (bit < 0 || bit >= (long)drawn.size() || drawn[(size_t)bit]) continue;
                drawn[(size_t)bit] = 1;
                const int column = columns->logicalIndex(vc);
                if (columns->isSectionHidden(column)) continue;
                const QModelIndex index = model->index(row, column);
                if (!index.isValid()) continue;
                QStyleOptionViewItem cell = option;
                cell.rect = QRect(view->columnViewportPosition(column), rowY, view->columnWidth(column), rowHeight);
                if (alternate) {
                    if (alternateBase)
                        cell.features |= QStyleOptionViewItem::Alternate;
                    else
                        cell.features &= ~QStyleOptionViewItem::Alternate;
                }
                const Qt::ItemFlags flags = model->flags(index);
                const bool on = column < 32 ? (bits >> column) & 1u : selection->isSelected(index);
                if (on && (flags & Qt::ItemIsSelectable)) cell.state |= QStyle::State_Selected;
                if (option.state & QStyle::State_Enabled) {
                    QPalette::ColorGroup group = QPalette::Normal;
                    if (!(flags & Qt::ItemIsEnabled)) {
                        cell.state &= ~QStyle::State_Enabled;
                        group = QPalette::Disabled;
                    }
                    cell.palette.setCurrentColorGroup(group);
                }
                if (focus && index == current) cell.state |= QStyle::State_HasFocus;
                view->style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &cell, &painter, view);
                view->itemDelegate(index)->paint(&painter, cell, index);
            }
            alternateBase = !alternateBase && alternate;
        }
    }
    return true;
}

void ruxstatFollowRecords(QTableView *view, QAbstractItemModel *oldModel)
{
    if (oldModel == view->model()) return;
    if (auto *old = qobject_cast<RuxstatSortProxy *>(oldModel)) {
        QObject::disconnect(old, &RuxstatSortProxy::rearranging, view, nullptr);
        QObject::disconnect(old, &RuxstatSortProxy::rearranged, view, nullptr);
    }
    auto *proxy = qobject_cast<RuxstatSortProxy *>(view->model());
    if (proxy == nullptr) return;
    QItemSelectionModel *given = view->selectionModel();
    auto *own = new RuxstatSelectionModel(proxy, view);
    view->setSelectionModel(own);
    if (given != nullptr && given->parent() == view) given->deleteLater();
    QItemSelectionModel *header = view->horizontalHeader()->selectionModel();
    view->horizontalHeader()->setSelectionModel(new QItemSelectionModel(proxy, view));
    if (header != nullptr && header != own && header != given && header->parent() == view) header->deleteLater();
    // Any other change of the selection (a click, a key, Ctrl+A) is told
    // to the header's summary once the view has taken it.
    QObject::connect(own, &QItemSelectionModel::selectionChanged, view,
                     [view, own] { summarizeForHeader(view, own->rowColumns()); });
    QObject::connect(own, &QItemSelectionModel::modelChanged, view, [view, own] { summarizeForHeader(view, own->rowColumns()); });
    auto kept = std::make_shared<SelectionByRecord>();
    QObject::connect(proxy, &RuxstatSortProxy::rearranging, view, [view, kept] { noteSelection(view, kept.get()); });
    QObject::connect(proxy, &RuxstatSortProxy::rearranged, view,
                     [view, proxy, kept] { restoreSelection(view, proxy, kept.get()); });
}

SourcesView::SourcesView(QWidget *parent) : QTableView(parent)
{
    ruxstatSetupTableView(this, 5, QSizePolicy::Expanding);
}

void SourcesView::setModel(QAbstractItemModel *model)
{
    QAbstractItemModel *old = this->model();
    QTableView::setModel(model);
    ruxstatFollowRecords(this, old);
    setSortingEnabled(true);
    ruxstatFitRowHeight(this, &m_rowHeightFitted);
}

void SourcesView::reset()
{
    QTableView::reset();
    ruxstatFitRowHeight(this, &m_rowHeightFitted);
}

// (With the property "ruxstatQtPaint" set a view paints as Qt does, for
// the tests to compare.)
void SourcesView::paintEvent(QPaintEvent *event)
{
    if (property("ruxstatQtPaint").toBool() || !ruxstatPaintCells(this, event, viewOptions()))
        QTableView::paintEvent(event);
}

void SourcesView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    ruxstatFitColumnsToView(this);
}

// The header fits its sections to their contents when rows change or the
// layout does, but not when rows only come: a long name (or the first rows
// after the table emptied, when the columns had shrunk to their headers)
// would stay cut until some other row changed. New rows scattered over a
// sorted table arrive as many insertions; the columns are fitted once,
// after all of them.
void ruxstatRowsInserted(QTableView *view, bool *rowHeightFitted)
{
    ruxstatFitRowHeight(view, rowHeightFitted);
    static const char pending[] = "ruxstatFitPending";
    if (view->property(pending).toBool()) return;
    view->setProperty(pending, true);
    QMetaObject::invokeMethod(
        view,
        [view] {
            view->setProperty(pending, false);
            ruxstatFitColumnsToView(view, true);
        },
        Qt::QueuedConnection);
}

void SourcesView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QTableView::rowsInserted(parent, start, end);
    ruxstatRowsInserted(this, &m_rowHeightFitted);
}
