// Prints the settings keys of every item kind a script configures with
// _zqplot_configure, one line per row of the kind's settings table:
//     kind<TAB>key<TAB>type<TAB>default
// where default is "-" for a row without one. The rows are read from the
// tables themselves (up to the row of type "end"), so the list follows
// every change to them.
#include <stdio.h>
#include <string.h>

#include "ZQAxes.h"
#include "ZQMap.h"
#include "ZQMapevents.h"
#include "ZQPolyline.h"
#include "ZQPolypoint.h"
#include "ZQTaskbar.h"
#include "ZQText.h"
#include "ZQTextPopup.h"
#include "ZQViewport.h"

int main()
{
    struct Kind {
        const char *name;
        ZU_ConfigureSpec *table;
    };
    const Kind kinds[] = {
        {"viewport", ZQViewport::configSpecs}, {"axes", ZQAxes::configSpecs},
        {"text", ZQText::configSpecs},         {"polyline", ZQPolyline::configSpecs},
        {"polypoint", ZQPolypoint::configSpecs}, {"map", ZQMap::settingsTable()},
        {"mapevents", ZQMapevents::settingsTable()}, {"textpopup", ZQTextPopup::configSpecs},
        {"taskbar", ZQTaskbar::configSpecs},
    };
    for (const Kind &kind : kinds)
        for (ZU_ConfigureSpec *row = kind.table; row->type != nullptr && strcmp(row->type, "end") != 0; row++)
            printf("%s\t%s\t%s\t%s\n", kind.name, row->name, row->type, row->defValue ? row->defValue : "-");
    return 0;
}
