/*
 * Emits one dataChanged per run of consecutive changed rows: rows 2, 3, 4 and 7 give one signal
 * for rows 2–4 and one for row 7, each spanning firstColumn to lastColumn.
 */
#include "ruxstatrecordmodel.h"

// One dataChanged per run of consecutive rows.
void RuxstatRecordModel::emitChanged(const std::vector<int> &changed, int firstColumn, int lastColumn,
                                     const QVector<int> &roles)
{
    for (size_t i = 0; i < changed.size();) {
        size_t j = i + 1;
        while (j < changed.size() && changed[j] == changed[j - 1] + 1) j++;
        emit dataChanged(index(changed[i], firstColumn), index(changed[j - 1], lastColumn), roles);
        i = j;
    }
}
