#include "ZQ_SortProxy.h"

#include <QHeaderView>
#include <QSignalBlocker>
#include <QStringList>
#include <QWidget>
#include <new>

#include "ZQ_SpreadsheetModel.h"
#include "ZQ_Tableview.h"
#include "ZqGraphicsServerCallback.h"
#include "zuerror.h"

ZQ_SortProxy::ZQ_SortProxy(QWidget *parent, ZQ_Tableview *view, QString callback_key)
    : QSortFilterProxyModel(parent), callback_key(callback_key), view(view)
{
}

namespace {
// The column texts a sort serves stop being served when it ends, however it
// ends: they live on the sorting call's stack.
struct ServedTexts {
    ZQ_SpreadsheetModel *model;
    ~ServedTexts()
    {
        if (model != nullptr) model->sort_texts = nullptr;
    }
};
}  // namespace

// Called from Qt's frames (a click on a header, a sort the view asks for),
// which run no cleanup: a sort that runs out of memory leaves the order as
// it was, with a message, and throws nothing into them.
void ZQ_SortProxy::sort(int column, Qt::SortOrder order)
{
    try {
        sortBy(column, order);
    } catch (const std::bad_alloc &) {
        zu_complain(0, "ZQ_SortProxy::sort: out of memory; the rows were not sorted.\n");
    }
}

void ZQ_SortProxy::sortBy(int column, Qt::SortOrder order)
{
    // A column that a waiting reset drops is not the script's any more:
    // the reset's own sort follows.
    if (view != nullptr && view->dropsColumn(column)) return;
    QStringList args;
    args << "sort" << QString("%1").arg(column) << (order == Qt::DescendingOrder ? "1" : "0");
    const unsigned selected_before = view != nullptr ? view->selection_serial : 0;
    QVariant answer = ZQ_GraphicsServer_run_callback(callback_key, args);
    if (answer.toString() == "sort_ok") {
        // The script answers the following requests in its new order: an
        // order of the proxy's own left over from an earlier sort would
        // scramble it.
        if (sortColumn() >= 0) QSortFilterProxyModel::sort(-1, order);
        // The highlighted row now holds whatever record the script moved
        // there: it must not stay on it unnoticed. A row the script
        // selected while it answered is its own choice and stays;
        // otherwise the highlight goes and the script is told.
        if (view != nullptr && view->selection_serial == selected_before) view->dropSelection();
        // Nothing in the proxy tells the view that the rows moved: without
        // a repaint the cells keep showing the old order, while the
        // requests already use the new one.
        if (view != nullptr) view->refresh();
        return;
    }
    // Qt's sort asks for both texts of every comparison: n log n calls into
    // the script. The column's texts are asked once per row instead and
    // served to the comparisons for the length of this sort only.
    ZQ_SpreadsheetModel *model = view != nullptr ? view->model : nullptr;
    if (model == nullptr || column < 0 || column >= model->columnCount()) {
        QSortFilterProxyModel::sort(column, order);
        return;
    }
    QVector<QVariant> texts = columnTexts(column);
    ServedTexts served{model};
    model->sort_texts = &texts;
    model->sort_texts_column = column;
    model->sort_texts_role = sortRole();
    QSortFilterProxyModel::sort(column, order);
}

bool ZQ_SortProxy::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const ZQ_SpreadsheetModel *model = view != nullptr ? view->model : nullptr;
    const QVector<QVariant> *texts = model != nullptr ? model->sort_texts : nullptr;
    if (texts != nullptr && !isSortLocaleAware() && sortRole() == model->sort_texts_role &&
        left.column() == model->sort_texts_column && right.column() == model->sort_texts_column &&
        left.row() >= 0 && left.row() < texts->size() && right.row() >= 0 && right.row() < texts->size()) {
        const QVariant &a = texts->at(left.row());
        const QVariant &b = texts->at(right.row());
        if (a.userType() == QMetaType::QString && b.userType() == QMetaType::QString)
            return static_cast<const QString *>(a.constData())->compare(*static_cast<const QString *>(b.constData()),
                                                                       sortCaseSensitivity()) < 0;
    }
    return QSortFilterProxyModel::lessThan(left, right);
}

QVector<QVariant> ZQ_SortProxy::columnTexts(int column) const
{
    ZQ_SpreadsheetModel *model = view->model;
    QVector<QVariant> texts(model->rowCount());
    for (int row = 0; row < texts.size(); row++) texts[row] = model->index(row, column).data(sortRole());
    return texts;
}

void ZQ_SortProxy::resetSource(int nrows, int ncols)
{
    ZQ_SpreadsheetModel *model = view != nullptr ? view->model : nullptr;
    if (model == nullptr) return;
    int column = sortColumn();
    if (column >= ncols) {
        forgetOwnSort();
        column = -1;
    }
    // Qt sorts the new rows as soon as anything looks at them, which may be
    // while the model still announces its reset: the texts are at hand from
    // the moment the new counts are.
    QVector<QVariant> texts;
    ServedTexts served{model};
    model->reset(nrows, ncols, [&] {
        if (column < 0) return;
        texts = columnTexts(column);
        model->sort_texts = &texts;
        model->sort_texts_column = column;
        model->sort_texts_role = sortRole();
    });
    if (column >= 0) {
        (void)rowCount();  // maps, and so sorts, the new rows now
        model->sort_texts = nullptr;
    }
}

void ZQ_SortProxy::forgetOwnSort()
{
    if (sortColumn() < 0) return;
    QSortFilterProxyModel::sort(-1);
    if (view != nullptr) {
        QHeaderView *header = view->horizontalHeader();
        QSignalBlocker quiet(header);
        header->setSortIndicator(-1, header->sortIndicatorOrder());
        header->viewport()->update();
    }
}
