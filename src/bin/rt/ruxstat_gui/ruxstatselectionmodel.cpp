#include "ruxstatselectionmodel.h"

#include <QAccessible>
#include <QSignalBlocker>
#include <algorithm>

RuxstatSelectionModel::RuxstatSelectionModel(QAbstractItemModel *model, QObject *parent)
    : QItemSelectionModel(model, parent)
{
    // Whatever changes the selection or moves rows makes the rows painted
    // from stale (while the selection is held by row they are its own).
    auto stale = [this] { m_rowsKnown = false; };
    connect(this, &QItemSelectionModel::selectionChanged, this, stale);
    connect(this, &QItemSelectionModel::modelChanged, this, [this, stale](QAbstractItemModel *now) {
        dropHeld();
        stale();
        follow(now);
    });
    follow(model);
    QAccessible::installActivationObserver(this);
}

RuxstatSelectionModel::~RuxstatSelectionModel() { QAccessible::removeActivationObserver(this); }

void RuxstatSelectionModel::accessibilityActiveChanged(bool active)
{
    m_listened = active;
    if (active) qtUpToDate();
}

void RuxstatSelectionModel::follow(QAbstractItemModel *now)
{
    if (m_followed) disconnect(m_followed, nullptr, this, nullptr);
    m_followed = now;
    if (now == nullptr) return;
    auto stale = [this] { m_rowsKnown = false; };
    connect(now, &QAbstractItemModel::modelReset, this, stale);
    connect(now, &QAbstractItemModel::layoutChanged, this, stale);
    // Qt's own carrying of a selection through a layout change (one the
    // views did not take and give back) may finish what was under way.
    connect(now, &QAbstractItemModel::layoutChanged, this, [this] {
        if (hasSelection()) m_finishedAny = true;
    });
    connect(now, &QAbstractItemModel::rowsInserted, this, stale);
    connect(now, &QAbstractItemModel::rowsRemoved, this, stale);
    connect(now, &QAbstractItemModel::rowsMoved, this, stale);
    connect(now, &QAbstractItemModel::columnsInserted, this, stale);
    connect(now, &QAbstractItemModel::columnsRemoved, this, stale);
    connect(now, &QAbstractItemModel::columnsMoved, this, stale);
}

quint32 RuxstatSelectionModel::columnBits(int left, int right)
{
    if (left > 31 || right < left) return 0;
    left = qMax(left, 0);
    return (right >= 31 ? ~0u : (1u << (right + 1)) - 1) & ~((1u << left) - 1);
}

// Marks the columns of ranges in rows; how's Rows or Columns stretch them
// over the whole row or column, as Qt does with such a command.
static void noteRanges(const QItemSelection &ranges, std::vector<quint32> &rows, QItemSelectionModel::SelectionFlags how,
                       int columns)
{
    for (const QItemSelectionRange &r : ranges) {
        if (r.parent().isValid() || !r.isValid()) continue;
        quint32 bits = (how & QItemSelectionModel::Rows) ? RuxstatSelectionModel::columnBits(0, columns - 1)
                                                         : RuxstatSelectionModel::columnBits(r.left(), r.right());
        int top = r.top(), bottom = r.bottom();
        if (how & QItemSelectionModel::Columns) top = 0, bottom = (int)rows.size() - 1;
        for (int row = qMax(0, top); row <= bottom && row < (int)rows.size(); row++) rows[(size_t)row] |= bits;
    }
}

// Ranges of whole runs of rows with the same columns: the fewest that
// hold the rows' columns.
static QItemSelection rangesOf(QAbstractItemModel *model, const std::vector<quint32> &bitsOf)
{
    const int rows = qMin((int)bitsOf.size(), model->rowCount()), columns = qMin(model->columnCount(), 32);
    QItemSelection ranges;
    for (int top = 0; top < rows;) {
        const quint32 bits = bitsOf[(size_t)top];
        int bottom = top;
        while (bottom + 1 < rows && bitsOf[(size_t)bottom + 1] == bits) bottom++;
        for (int c = 0; bits != 0 && c < columns;) {
            if (!(bits & (1u << c))) {
                c++;
                continue;
            }
            int left = c;
            while (c < columns && (bits & (1u << c))) c++;
            ranges.append(QItemSelectionRange(model->index(top, left), model->index(bottom, c - 1)));
        }
        top = bottom + 1;
    }
    return ranges;
}

const std::vector<quint32> &RuxstatSelectionModel::rowColumns()
{
    if (m_held || m_rowsKnown) return m_rows;
    const int rows = model() != nullptr ? model()->rowCount() : 0;
    m_rows.assign((size_t)rows, 0);
    if (hasSelection())
        for (const QItemSelectionRange &r : selection()) {
            if (r.parent().isValid() || !r.isValid()) continue;
            quint32 bits = columnBits(r.left(), r.right());
            for (int row = qMax(0, r.top()); row <= r.bottom() && row < rows; row++) m_rows[(size_t)row] |= bits;
        }
    m_rowsKnown = true;
    return m_rows;
}

quint32 RuxstatSelectionModel::shown(size_t at) const
{
    const quint32 done = at < m_heldDone.size() ? m_heldDone[at] : 0u;
    const quint32 under = at < m_heldUnder.size() ? m_heldUnder[at] : 0u;
    if (m_heldCommand & Deselect) return done & ~under;
    if (m_heldCommand & Toggle) return done ^ under;
    return done | under;
}

void RuxstatSelectionModel::select(const QModelIndex &index, QItemSelectionModel::SelectionFlags command)
{
    select(QItemSelection(index, index), command);
}

// Follows what Qt does with the selection under way: a command without
// Current finishes it (merges it into the rest), Clear drops it, and any
// Select, Deselect or Toggle makes the given selection the one under way.
// Qt works on its own copy of the selection, which is filled in first.
void RuxstatSelectionModel::select(const QItemSelection &selection, QItemSelectionModel::SelectionFlags command)
{
    if (command != NoUpdate && model() != nullptr) {
        qtUpToDate();
        // Whether the finished part may hold anything: Clear empties it,
        // and finishing a selection under way that selects or toggles can
        // fill it (what Qt holds is not told).
        if (command & Clear)
            m_finishedAny = false;
        else if (!(command & Current) && !m_current.isEmpty() && (m_command & (Select | Toggle)))
            m_finishedAny = true;
        if ((command & Clear) || !(command & Current)) {
            m_current = QItemSelection();
            m_command = NoUpdate;
        }
        if (command & (Select | Deselect | Toggle)) {
            m_current = selection;
            m_command = command;
        }
    }
    QItemSelectionModel::select(selection, command);
}

// Qt clears its copy and tells the views what it held: all of it, so that
// they repaint every cell that was selected.
void RuxstatSelectionModel::clear()
{
    qtUpToDate();
    QItemSelectionModel::clear();
}

// The rows are gone (the views repaint all of them anyway).
void RuxstatSelectionModel::reset()
{
    dropHeld();
    QItemSelectionModel::reset();
}

QItemSelection RuxstatSelectionModel::takeFinished()
{
    if (m_current.isEmpty()) return selection();
    if (!m_finishedAny) {
        // Nothing finished: all of it is under way. Asking Qt to drop that
        // part copies every range of it twice over, for a caller that
        // clears the selection next anyway.
        m_current = QItemSelection();
        m_command = NoUpdate;
        m_rowsKnown = false;
        return QItemSelection();
    }
    {
        // An empty selection under way leaves the finished part alone.
        const QSignalBlocker quiet(this);
        QItemSelectionModel::select(QItemSelection(), Current | Select);
    }
    m_current = QItemSelection();
    m_command = NoUpdate;
    m_rowsKnown = false;
    return selection();
}

// While the selection is held by row, Qt holds one invalid range in its
// place, under way with Select when some cell shows selected and with
// Deselect when none does: hasSelection() then answers as the rows would,
// and clearSelection(), which does nothing when Qt holds nothing, comes
// to select() (an invalid range selects no cell; Qt drops it with its
// next change).
static void holdToken(QItemSelectionModel *model, bool anyShown)
{
    const QSignalBlocker quiet(model);
    QItemSelection token;
    token.append(QItemSelectionRange());
    model->QItemSelectionModel::select(QItemSelection(), QItemSelectionModel::Clear);
    model->QItemSelectionModel::select(token, anyShown ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

void RuxstatSelectionModel::holdByRow()
{
    if (m_held || model() == nullptr || !hasSelection()) return;
    const int rows = model()->rowCount(), columns = model()->columnCount();
    const QItemSelectionModel::SelectionFlags command = m_command;
    std::vector<quint32> done((size_t)rows, 0), under;
    if (!m_current.isEmpty()) {
        under.assign((size_t)rows, 0);
        noteRanges(m_current, under, command, columns);
    }
    noteRanges(takeFinished(), done, NoUpdate, columns);
    // Cells selected either way need not be selected again: fewer ranges
    // when Qt's copy is filled in.
    if (!under.empty() && !(command & (Deselect | Toggle)))
        for (size_t row = 0; row < under.size(); row++) under[row] &= ~done[row];
    m_heldDone.swap(done);
    m_heldUnder.swap(under);
    m_heldCommand = command & (Select | Deselect | Toggle);
    m_current = QItemSelection();
    m_command = NoUpdate;
    m_finishedAny = false;
    m_held = true;
    m_rows.assign((size_t)rows, 0);
    bool anyShown = false;
    for (size_t row = 0; row < (size_t)rows; row++) anyShown |= (m_rows[row] = shown(row)) != 0;
    m_rowsKnown = true;
    holdToken(this, anyShown);
}

void RuxstatSelectionModel::rowsRearranged(const std::vector<int> &rowsBefore)
{
    if (!m_held) return;
    const size_t rows = rowsBefore.size();
    auto follow = [&](std::vector<quint32> &bits) {
        if (bits.empty()) return false;
        std::vector<quint32> now(rows, 0);
        bool any = false;
        for (size_t row = 0; row < rows; row++) {
            const int at = rowsBefore[row];
            if (at >= 0 && (size_t)at < bits.size()) any |= (now[row] = bits[(size_t)at]) != 0;
        }
        bits.swap(now);
        return any;
    };
    const bool anyDone = follow(m_heldDone), anyUnder = follow(m_heldUnder);
    if (!anyUnder) m_heldUnder.clear();
    const bool anyShownBefore = std::any_of(m_rows.begin(), m_rows.end(), [](quint32 b) { return b != 0; });
    m_rows.assign(rows, 0);
    m_rowsKnown = true;
    if (!anyDone && !anyUnder) {
        // Every record that had cells selected went.
        dropHeld();
        return;
    }
    bool anyShown = false;
    for (size_t row = 0; row < rows; row++) anyShown |= (m_rows[row] = shown(row)) != 0;
    if (anyShown != anyShownBefore) holdToken(this, anyShown);
    // Assistive technology asks Qt's copy of the selection (cell by cell,
    // as it reads the table) at any time.
    if (listened()) qtUpToDate();
}

void RuxstatSelectionModel::dropHeld()
{
    if (!m_held) return;
    m_held = false;
    m_heldDone = std::vector<quint32>();
    m_heldUnder = std::vector<quint32>();
    m_heldCommand = NoUpdate;
    const QSignalBlocker quiet(this);
    QItemSelectionModel::select(QItemSelection(), Clear);
}

void RuxstatSelectionModel::qtUpToDate()
{
    if (!m_held) return;
    QItemSelection finished, current;
    if (model() != nullptr) {
        finished = rangesOf(model(), m_heldDone);
        current = rangesOf(model(), m_heldUnder);
    }
    const QItemSelectionModel::SelectionFlags command = m_heldCommand;
    m_held = false;
    m_heldDone = std::vector<quint32>();
    m_heldUnder = std::vector<quint32>();
    m_heldCommand = NoUpdate;
    // Through select(), which notes what is under way as for any other
    // selection; the rows painted from stay as they are.
    const QSignalBlocker quiet(this);
    select(QItemSelection(), Clear);
    if (!finished.isEmpty()) {
        select(finished, Select);
        // What was finished stays so: a Shift+click, Shift+arrow or drag
        // after it must not replace it.
        select(QItemSelection(), Select);
    }
    if (!current.isEmpty()) select(current, command | Current);
}
