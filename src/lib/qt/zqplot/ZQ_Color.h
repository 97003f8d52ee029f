// A colour as the plot items hold it: the text it was set from and the
// parsed QColor. An invalid QColor means "no colour": nothing is drawn.
#ifndef ZQPLOT_ZQ_COLOR_H
#define ZQPLOT_ZQ_COLOR_H

#include <QColor>
#include <QString>

struct ZQ_Color {
    QString spec;   // text of the last successful parse; empty when unset
    QColor color;   // invalid when unset
};

// Parses a colour text into color: a colour name or "#" form that QColor
// knows, or "hue,saturation,lightness[,alpha]" with the hue in degrees and
// the others as fractions 0..1. The empty text unsets the colour.
// Returns 0 when the text equals the current one (nothing changes), 1 when
// the colour was set or unset, -1 on a bad text (message queued; the
// colour is then unset). While values are read exactly (ZU_ExactValues),
// each number of an "h,s,l" text is the whole number it writes, and a
// refused one is named with key (the setting's name, or null) and why.
int ZQ_ParseColor(QString text, ZQ_Color &color, const char *key = nullptr);

// The colour of hue (degrees), saturation and lightness (fractions), as
// the text "h,s,l" with these numbers gives it; false for a number that is
// not finite.
bool ZQ_HslColor(double hue, double saturation, double lightness, QColor &out);

// Unsets the colour (empty text, invalid QColor).
void ZQ_ClearColor(ZQ_Color &color);

// Copies src into dst unless both hold the same valid colour already.
void ZQ_CopyColor(ZQ_Color &src, ZQ_Color &dst);

#endif
