// The settings object of every configurable plot item: the configuration
// framework with two more value types, "color" (a ZQ_Color field) and
// "font" (a ZQ_Font field).
#ifndef ZQPLOT_ZQCONFIGURE_H
#define ZQPLOT_ZQCONFIGURE_H

#include "ZQ_Color.h"
#include "ZQ_Font.h"
#include "ZUConfigure.h"

class ZQConfigure : public ZUConfigure {
  public:
    ZQConfigure();
};

// The value parser of the "color" and "font" rows: 0 applied, 3 for a row
// type it does not handle, -1 on error (message queued). Sets the row's
// changed flag when the value changed.
int ZQConfigure_ParseConfigValue(ZU_ConfigureSpec *spec, char *value, char *paramRec, void *object);

#endif
