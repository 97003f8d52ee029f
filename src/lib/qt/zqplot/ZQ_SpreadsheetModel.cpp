#include "ZQ_SpreadsheetModel.h"

#include <QStringList>
#include <QWidget>
#include <new>

#include "ZQ_DrawingShort.h"
#include "ZQ_Tableview.h"
#include "ZqGraphicsServerCallback.h"

ZQ_SpreadsheetModel::ZQ_SpreadsheetModel(QWidget *parent, QString callback_key, ZqSpreadsheetParams params)
    : QAbstractTableModel(parent), callback_key(callback_key), params(params)
{
}

ZQ_SpreadsheetModel::~ZQ_SpreadsheetModel()
{
    ZQ_FreeSpreadsheetColors(params);
}

// A table has no children: a valid parent has no rows or columns, so that
// Qt never looks for cells below a cell.
int ZQ_SpreadsheetModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : params.nrows;
}

int ZQ_SpreadsheetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : params.ncols;
}

// Qt asks from inside its own frames (a table's paint, a sort), which run
// no cleanup: memory running out here is counted as a drawing cut short and
// the cell is empty for this paint (the guard of the table's paint draws it
// again), never thrown back into Qt.
QVariant ZQ_SpreadsheetModel::data(const QModelIndex &index, int role) const noexcept
{
    try {
        return cellData(index, role);
    } catch (const std::bad_alloc &) {
        ZQ_note_drawing_short();
        return QVariant();
    }
}

QVariant ZQ_SpreadsheetModel::cellData(const QModelIndex &index, int role) const
{
    if (sort_texts != nullptr && role == sort_texts_role && index.column() == sort_texts_column &&
        index.row() >= 0 && index.row() < sort_texts->size())
        return sort_texts->at(index.row());
    const char *request = nullptr;
    switch (role) {
        case Qt::DisplayRole:
            request = "data";
            break;
        case Qt::ForegroundRole:
            request = "foreground";
            break;
        case Qt::BackgroundRole:
            request = "background";
            break;
        case Qt::UserRole:
            request = "accentuated";
            break;
        default:
            return QVariant();
    }
    if (view != nullptr && (view->dropsRow(index.row()) || view->dropsColumn(index.column()))) return QVariant();
    QStringList args;
    args << request << QString("%1 %2").arg(index.row()).arg(index.column());
    return ask(args);
}

QVariant ZQ_SpreadsheetModel::headerData(int section, Qt::Orientation orientation, int role) const noexcept
{
    try {
        if (role != Qt::DisplayRole) return QVariant();
        if (view != nullptr && (orientation == Qt::Horizontal ? view->dropsColumn(section) : view->dropsRow(section)))
            return QVariant();
        QStringList args;
        args << "headerdata" << QString("%1").arg(section)
             << (orientation == Qt::Horizontal ? "horizontal" : "vertical");
        return ask(args);
    } catch (const std::bad_alloc &) {
        ZQ_note_drawing_short();
        return QVariant();
    }
}

QVariant ZQ_SpreadsheetModel::ask(const QStringList &request) const
{
    // The count goes back however the request ends: a reset waits while it
    // is above zero.
    struct Asking {
        int &count;
        explicit Asking(int &count) : count(count) { count++; }
        ~Asking() { count--; }
    } during(asking);
    return ZQ_GraphicsServer_run_callback(callback_key, request);
}

void ZQ_SpreadsheetModel::reset(int nrows, int ncols, const std::function<void()> &counted)
{
    accented_cells.clear();
    beginResetModel();
    params.nrows = nrows < 0 ? 0 : nrows;
    params.ncols = ncols < 0 ? 0 : ncols;
    if (counted) counted();
    endResetModel();
}
