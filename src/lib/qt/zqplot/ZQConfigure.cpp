/*
 * Gives configure tables the "color" and "font" row types. The constructor routes both types to
 * one parser, which reads the text into the ZQ_Color or ZQ_Font found at the row's byte offset in
 * the record. Each type also gets a keeper that copies the field before a configure, so a refused
 * configure can copy it back.
 */
#include "ZQConfigure.h"

#include <string.h>

// Colours and fonts are kept as copies, for a refused configure to put
// back.
template <class T>
static void *keep_value(ZU_ConfigureSpec *spec, char *paramRec, void *object)
{
    // The copy is heap-owned and must end in restore_value or drop_value, which both delete it as
    // the same T.
    return new T(*(T *)(paramRec + spec->offset));
}

template <class T>
static void restore_value(ZU_ConfigureSpec *spec, char *paramRec, void *object, void *saved)
{
    *(T *)(paramRec + spec->offset) = *(T *)saved;
    delete (T *)saved;
}

template <class T>
static void drop_value(ZU_ConfigureSpec *spec, void *saved)
{
    delete (T *)saved;
}

static const ZU_Keeper color_keeper = {-1, 0, keep_value<ZQ_Color>, restore_value<ZQ_Color>, drop_value<ZQ_Color>, 0};
static const ZU_Keeper font_keeper = {-1, 0, keep_value<ZQ_Font>, restore_value<ZQ_Font>, drop_value<ZQ_Font>, 0};

ZQConfigure::ZQConfigure()
{
    addTypeParser("color", ZQConfigure_ParseConfigValue);
    addTypeParser("font", ZQConfigure_ParseConfigValue);
    addTypeKeeper("color", &color_keeper);
    addTypeKeeper("font", &font_keeper);
}

int ZQConfigure_ParseConfigValue(ZU_ConfigureSpec *spec, char *value, char *paramRec, void *object)
{
    QString text = QString::fromLocal8Bit(value ? value : "");

    if (strcmp(spec->type, "color") == 0) {
        // An empty colour is always allowed: it means "no colour".
        ZQ_Color *color = (ZQ_Color *)(paramRec + spec->offset);
        int result = ZQ_ParseColor(text, *color, spec->name);
        if (result < 0) {
            zu_register_error(0, "ZQConfigure_ParseConfigValue: ZQ_ParseColor() error for %s.\n",
                              spec->name);
            return -1;
        }
        // The row is marked changed only when the parser returns 1, so a result of 0 leaves the
        // flags alone.
        if (result == 1) spec->specFlags |= ZU_CONFIGURE_CHANGED;
        return 0;
    }

    if (strcmp(spec->type, "font") == 0) {
        // For fonts, an empty value on a row flagged ZU_CONFIGURE_NULL_OK is refused. An empty
        // value on an unflagged row goes on to ZQ_ParseFont.
        if ((spec->specFlags & ZU_CONFIGURE_NULL_OK) && (value == nullptr || value[0] == '\0')) {
            zu_register_error(0,
                              "ZQConfigure_ParseConfigValue: Cannot set ZU_CONFIGURE_NULL_OK for font "
                              "value for %s.\n",
                              spec->name);
            return -1;
        }
        ZQ_Font *font = (ZQ_Font *)(paramRec + spec->offset);
        int result = ZQ_ParseFont(text, *font, spec->name);
        if (result < 0) {
            zu_register_error(0, "ZQConfigure_ParseConfigValue: ZQ_ParseFont() error for %s.\n",
                              spec->name);
            return -1;
        }
        if (result == 1) spec->specFlags |= ZU_CONFIGURE_CHANGED;
        return 0;
    }

    // Returning 3 reports that this parser does not handle the row's type.
    return 3;
}
