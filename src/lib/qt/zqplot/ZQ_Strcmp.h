// Comparison of setting texts where an empty text means "not set".
#ifndef ZQPLOT_ZQ_STRCMP_H
#define ZQPLOT_ZQ_STRCMP_H

#include <QString>

// 0 when both texts are empty, 1 when exactly one is, otherwise the
// case-sensitive QString::compare result (negative, 0 or positive).
int ZQ_Strcmp(QString str1, QString str2);

#endif
