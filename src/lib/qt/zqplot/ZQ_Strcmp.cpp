/*
 * Checks both texts for emptiness before falling back to QString's compare.
 */
#include "ZQ_Strcmp.h"

int ZQ_Strcmp(QString str1, QString str2)
{
    if (str1.isEmpty() && str2.isEmpty()) return 0;
    // One empty text gives 1, whichever of the two it is.
    if (str1.isEmpty() || str2.isEmpty()) return 1;
    return str1.compare(str2, Qt::CaseSensitive);
}
