#include "ZQConfigure.h"

#include <string.h>

ZQConfigure::ZQConfigure()
{
    addTypeParser("color", ZQConfigure_ParseConfigValue);
    addTypeParser("font", ZQConfigure_ParseConfigValue);
}

int ZQConfigure_ParseConfigValue(ZU_ConfigureSpec *spec, char *value, char *paramRec, void *object)
{
    QString text = QString::fromLocal8Bit(value ? value : "");

    if (strcmp(spec->type, "color") == 0) {
        // An empty colour is always allowed: it means "no colour".
        ZQ_Color *color = (ZQ_Color *)(paramRec + spec->offset);
        int result = ZQ_ParseColor(text, *color);
        if (result < 0) {
            zu_register_error(0, "ZQConfigure_ParseConfigValue: ZQ_ParseColor() error for %s.\n",
                              spec->name);
            return -1;
        }
        if (result == 1) spec->specFlags |= ZU_CONFIGURE_CHANGED;
        return 0;
    }

    if (strcmp(spec->type, "font") == 0) {
        if ((spec->specFlags & ZU_CONFIGURE_NULL_OK) && (value == nullptr || value[0] == '\0')) {
            zu_register_error(0,
                              "ZQConfigure_ParseConfigValue: Cannot set ZU_CONFIGURE_NULL_OK for font "
                              "value for %s.\n",
                              spec->name);
            return -1;
        }
        ZQ_Font *font = (ZQ_Font *)(paramRec + spec->offset);
        int result = ZQ_ParseFont(text, *font);
        if (result < 0) {
            zu_register_error(0, "ZQConfigure_ParseConfigValue: ZQ_ParseFont() error for %s.\n",
                              spec->name);
            return -1;
        }
        if (result == 1) spec->specFlags |= ZU_CONFIGURE_CHANGED;
        return 0;
    }

    return 3;
}
