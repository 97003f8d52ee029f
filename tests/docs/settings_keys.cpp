// Prints the settings keys of every item kind a script configures with
// _zqplot_configure, one line per row of the kind's settings table:
//     kind<TAB>key<TAB>type<TAB>default
// where default is "-" for a row without one. The rows are read from the
// tables themselves (up to the row of type "end"), so the list follows
// every change to them.
//
// Then the keys of a spreadsheet's parameter text, as kind "spreadsheet".
// They have no table: each key is shown to be read by a text with a value
// for it that the reader refuses or that changes what it makes, and the
// defaults are what the reader makes of a text with only the required keys.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <QGuiApplication>
#include <string>

#include "ZQAxes.h"
#include "ZQMap.h"
#include "ZQMapevents.h"
#include "ZQPolyline.h"
#include "ZQPolypoint.h"
#include "ZQTaskbar.h"
#include "ZQText.h"
#include "ZQTextPopup.h"
#include "ZQViewport.h"
#include "ZQ_SpreadsheetParams.h"
#include "zuerror.h"

namespace {

const char *const required = "nrows 3\nncols 2\n";

bool same(const ZqSpreadsheetParams &a, const ZqSpreadsheetParams &b)
{
    return a.nrows == b.nrows && a.ncols == b.ncols && a.cell_height == b.cell_height &&
           a.cell_width == b.cell_width && a.font == b.font && a.column_widths == b.column_widths &&
           !a.accentuated_foreground == !b.accentuated_foreground &&
           !a.accentuated_selected_foreground == !b.accentuated_selected_foreground &&
           !a.accentuated_selected_background == !b.accentuated_selected_background;
}

bool reads(const std::string &text, ZqSpreadsheetParams &params)
{
    bool ok = ZQ_GraphicsServer_parse_spreadsheet_params(text.c_str(), params) == 0;
    zu_clear_register(0);
    return ok;
}

int spreadsheet_keys()
{
    ZqSpreadsheetParams plain, zero_height;
    if (!reads(required, plain) || !reads(std::string(required) + "default_cell_height 0\n", zero_height)) {
        fprintf(stderr, "settings_keys: a spreadsheet text with nrows and ncols is refused\n");
        return 1;
    }
    ZqSpreadsheetParams unused;
    if (reads("ncols 2\n", unused) || reads("nrows 3\n", unused)) {
        fprintf(stderr, "settings_keys: nrows and ncols are not required\n");
        return 1;
    }
    // A height of 0 stands for one measured from the font.
    std::string height = plain.cell_height == zero_height.cell_height ? "0" : std::to_string(plain.cell_height);
    auto colour = [](const QColor *c) { return c ? c->name(QColor::HexArgb).toStdString() : std::string("-"); };
    std::string templates = plain.column_widths.isEmpty() ? "-" : std::to_string(plain.column_widths.size());
    struct Key {
        const char *key, *type;
        std::string probe, def;
    };
    const Key keys[] = {
        {"nrows", "int", "x", "-"},
        {"ncols", "int", "x", "-"},
        // A font name longer than the reader keeps is refused.
        {"font", "text", std::string(200, 'x'), plain.font.family().toStdString()},
        {"font_size", "int", "x", std::to_string(plain.font.pointSize())},
        {"default_cell_height", "int", "x", height},
        {"default_cell_width", "int", "x", std::to_string(plain.cell_width)},
        {"cell_text_templates", "list", "&Tbl{\nabc\n}", templates},
        {"accentuated_foreground", "color", "notacolour", colour(plain.accentuated_foreground)},
        {"accentuated_selected_foreground", "color", "notacolour", colour(plain.accentuated_selected_foreground)},
        {"accentuated_selected_background", "color", "notacolour", colour(plain.accentuated_selected_background)},
    };
    for (const Key &key : keys) {
        ZqSpreadsheetParams probed;
        if (reads(std::string(required) + key.key + " " + key.probe + "\n", probed) && same(probed, plain)) {
            fprintf(stderr, "settings_keys: the spreadsheet does not read %s\n", key.key);
            return 1;
        }
        printf("spreadsheet\t%s\t%s\t%s\n", key.key, key.type, key.def.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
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

    // Font metrics need a GUI application; nothing is shown.
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    return spreadsheet_keys();
}
