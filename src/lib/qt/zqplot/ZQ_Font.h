// A font as the plot items hold it, parsed from "family [size [weight
// [italic]]]" texts.
#ifndef ZQPLOT_ZQ_FONT_H
#define ZQPLOT_ZQ_FONT_H

#include <QFont>
#include <QString>

struct ZQ_Font {
    int size = 0;        // pixel size from the text; -1 when the text gave none
    int weight = 0;      // Qt weight; -1 when the text gave none
    int italic = 0;      // 1 italic, 0 upright
    int is_default = 1;  // 1: no font of its own (painters keep theirs)
    QString spec;        // text of the last parse that changed the font, else empty
    QString family;      // empty while is_default is 1
    QFont font;          // built from the fields above
};

// Parses "family [size [weight [italic]]]" (fields separated by white
// space) into font. size: an integer pixel size (0x.. hexadecimal, and
// in parameter files leading-0 octal, accepted); weight: Light, Normal, DemiBold, Bold, Black
// or an integer; italic: a boolean word. The empty text makes the font the
// default. Returns 0 when nothing changed, 1 when the font changed, -1 on a
// bad text (message queued; the font's fields are unchanged, its spec is
// emptied). While values are read exactly (ZU_ExactValues), size and
// weight are whole numbers in full, decimal ("010" is ten) or "0x"
// hexadecimal, and a refused one is named with key (the setting's name,
// or null) and why.
int ZQ_ParseFont(QString text, ZQ_Font &font, const char *key = nullptr);

// Width and height of the bounding rectangle of text in font, and the
// font's ascent and descent; all 0 for a null or default font. Returns 0.
int ZQ_get_fontmetrics(ZQ_Font *font, const char *text, int *width, int *height, int *ascent,
                       int *descent);

#endif
