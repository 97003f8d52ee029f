#include "ruxstatsourcesview.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

#include "ruxstatselectionmodel.h"
#include "ruxstatsortproxy.h"
#include "ZQ_PaintGuard.h"

#include <memory>
#include <vector>

void ruxstatFitColumnsToView(QTableView *view, bool always = false);

// Shared by both table views: they differ only in the first sort column and
// the size policy.
// A table's paint refuses what memory cut short by the count of failed
// allocations, so the new handler that counts them is in place once a
// table exists, whichever program made it.
void ruxstatSetupTableView(QTableView *view, int sortColumn, QSizePolicy::Policy policy)
{
    ZQ_count_failed_news();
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
// records: before one, the selection model takes it from Qt (unless it
// holds it already) and holds it as the selected columns of each row;
// afterwards it moves those with their rows. Left to itself, the selection
// model would keep a persistent index per selected cell (per row for a
// sort) across each change, which at 100,000 selected rows held the GUI
// thread for seconds a poll, and a selection of the whole table would be
// kept by its corners, taking in records that came; given back to Qt as
// ranges after every change, every other row selected still cost the poll
// three times its time. The part of the selection still being made (the
// range of the last Shift+click or Shift+arrow) is held apart from the
// rest, so that a Shift+click after the poll replaces it as it would have
// before: the range from the anchor can shrink as well as grow.
namespace {
struct HeaderMarks {
    // The columns with selected cells, and those wholly selected, before
    // the change; noted: a selection was taken.
    quint32 any = 0, all = 0;
    bool noted = false;
};
} // namespace

static void columnMarks(const std::vector<quint32> &rows, quint32 *any, quint32 *all)
{
    *any = 0;
    *all = rows.empty() ? 0u : ~0u;
    for (quint32 bits : rows) {
        *any |= bits;
        *all &= bits;
    }
}

static void noteSelection(QTableView *view, HeaderMarks *marks)
{
    marks->noted = false;
    auto *own = qobject_cast<RuxstatSelectionModel *>(view->selectionModel());
    // The header's summary goes too (given again with the selection): Qt
    // would carry its whole-column ranges through the change cell by cell.
    QItemSelectionModel *header = view->horizontalHeader()->selectionModel();
    if (header != nullptr && header != view->selectionModel()) header->clearSelection();
    if (own == nullptr || (!own->heldByRow() && !own->hasSelection())) return;
    columnMarks(own->rowColumns(), &marks->any, &marks->all);
    own->holdByRow();
    marks->noted = own->heldByRow();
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
    quint32 any, all;
    columnMarks(rows, &any, &all);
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

static void restoreSelection(QTableView *view, RuxstatSortProxy *proxy, HeaderMarks *marks)
{
    if (!marks->noted) return;
    marks->noted = false;
    auto *own = qobject_cast<RuxstatSelectionModel *>(view->selectionModel());
    if (own == nullptr || own->model() != proxy) return;
    own->rowsRearranged(proxy->rowsBefore());
    const std::vector<quint32> &painted = own->rowColumns();
    summarizeForHeader(view, painted);
    view->viewport()->update();
    // The header marks the columns that have selected cells and those
    // wholly selected: it is drawn again only when they change (it asks
    // Qt, which goes through every range for each column).
    quint32 any, all;
    columnMarks(painted, &any, &all);
    if (any != marks->any || all != marks->all) view->horizontalHeader()->viewport()->update();
}

void ruxstatQtSelectionUpToDate(QAbstractItemView *view)
{
    if (auto *own = qobject_cast<RuxstatSelectionModel *>(view->selectionModel())) own->qtUpToDate();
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
    auto kept = std::make_shared<HeaderMarks>();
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
// the tests to compare.) Qt paints from its own copy of the selection.
void SourcesView::paintEvent(QPaintEvent *event)
{
    ZQ_guarded_paint(this, "SourcesView::paintEvent", [&] {
        if (property("ruxstatQtPaint").toBool() || !ruxstatPaintCells(this, event, viewOptions())) {
            ruxstatQtSelectionUpToDate(this);
            ZQ_through_qt("SourcesView::paintEvent", [&] { QTableView::paintEvent(event); });
        }
    });
}

// Qt asks its copy of the selection whether the cell pressed is selected
// (a Ctrl+click deselects it then), and so does its selection of a row
// with Ctrl held: the copy is filled in first.
void SourcesView::mousePressEvent(QMouseEvent *event)
{
    ruxstatQtSelectionUpToDate(this);
    QTableView::mousePressEvent(event);
}

QItemSelectionModel::SelectionFlags SourcesView::selectionCommand(const QModelIndex &index, const QEvent *event) const
{
    ruxstatQtSelectionUpToDate(const_cast<SourcesView *>(this));
    return QTableView::selectionCommand(index, event);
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
