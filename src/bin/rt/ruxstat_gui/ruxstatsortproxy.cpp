#include "ruxstatsortproxy.h"

#include "ruxstatrecordmodel.h"

#include <cmath>

RuxstatSortProxy::RuxstatSortProxy(QObject *parent) : QSortFilterProxyModel(parent)
{
    setSortRole(Qt::UserRole);
    setDynamicSortFilter(true);
}

void RuxstatSortProxy::setSourceModel(QAbstractItemModel *model)
{
    m_records = qobject_cast<const RuxstatRecordModel *>(model);
    m_keys.clear();
    m_keysSerial = 0;
    QSortFilterProxyModel::setSourceModel(model);
}

static RuxstatSortProxy::Key keyOf(const QVariant &v)
{
    RuxstatSortProxy::Key k;
    if (!v.isValid()) return k;
    if (v.userType() == QMetaType::QString) {
        k.kind = RuxstatSortProxy::Key::Text;
        k.text = v.toString();
    } else {
        // NaN (a CPU or lag the server could not measure) compares neither
        // below nor above any number, which no sort can order by: it sorts
        // as no value, after every number.
        double d = v.toDouble();
        if (std::isnan(d)) return k;
        k.kind = RuxstatSortProxy::Key::Number;
        k.number = d;
    }
    return k;
}

// Texts as strings, numbers and times numerically (the models' integers
// and floats are exact as doubles); numbers before texts, no value after
// any.
int RuxstatSortProxy::compareKeys(const Key &a, const Key &b) const
{
    if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
    if (a.kind == Key::Text)
        return isSortLocaleAware() ? QString::localeAwareCompare(a.text, b.text)
                                   : a.text.compare(b.text, sortCaseSensitivity());
    if (a.kind == Key::Number) return a.number < b.number ? -1 : (b.number < a.number ? 1 : 0);
    return 0;
}

bool RuxstatSortProxy::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    int c;
    unsigned long long serial = m_records != nullptr ? m_records->layoutSerial() : 0;
    if (serial != 0 && left.model() == m_records && right.model() == m_records) {
        // Sorting 10,000 rows afresh makes some 130,000 comparisons.
        if (serial != m_keysSerial || left.column() != m_keysColumn) {
            int rows = m_records->rowCount();
            m_keys.assign((size_t)rows, Key());
            for (int r = 0; r < rows; r++)
                m_keys[(size_t)r] = keyOf(m_records->index(r, left.column()).data(sortRole()));
            m_keysSerial = serial;
            m_keysColumn = left.column();
        }
        c = compareKeys(m_keys[(size_t)left.row()], m_keys[(size_t)right.row()]);
    } else {
        c = compareKeys(keyOf(left.data(sortRole())), keyOf(right.data(sortRole())));
    }
    if (c != 0) return c < 0;
    // Descending order compares the other way round; equal rows still keep
    // the model's order.
    return sortOrder() == Qt::AscendingOrder ? left.row() < right.row() : left.row() > right.row();
}
