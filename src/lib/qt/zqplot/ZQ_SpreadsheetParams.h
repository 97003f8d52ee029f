// The settings of a spreadsheet, read once from the parameter text that
// the script sends with the "spreadsheet" command:
//
//     nrows                20
//     ncols                3
//     font                 courier        (at most 127 characters)
//     font_size            10
//     default_cell_height  0              (0: the font's line height + 3)
//     default_cell_width   100            (0 or less: sized to contents)
//     cell_text_templates &Tbl{           (widths of the first columns:
//     2026-01-01 00:00:00                  each text's width + 12)
//     }
//     accentuated_foreground           red   (colours of accented cells;
//     accentuated_selected_foreground  ...    empty: none)
//     accentuated_selected_background  ...
#ifndef ZQPLOT_ZQ_SPREADSHEETPARAMS_H
#define ZQPLOT_ZQ_SPREADSHEETPARAMS_H

#include <QColor>
#include <QFont>
#include <QList>

struct ZqSpreadsheetParams {
    int nrows = -1;
    int ncols = -1;
    int cell_height = -1;
    int cell_width = -1;
    QFont font;
    QList<int> column_widths;
    // Null: not set. Copies share the colours; the spreadsheet's model owns
    // them and frees them when it goes (ZQ_FreeSpreadsheetColors).
    QColor *accentuated_foreground = nullptr;
    QColor *accentuated_selected_foreground = nullptr;
    QColor *accentuated_selected_background = nullptr;
};

// Reads text into params; 0, or -1 with messages queued (params then
// untouched). Row and column counts below 0 or past the limits below are
// refused.
int ZQ_GraphicsServer_parse_spreadsheet_params(const char *text, ZqSpreadsheetParams &params);

// The most rows and columns a table takes. The view keeps a row's place in
// pixels as an int and the sort proxy an index for every row, so far
// larger counts overflow or exhaust memory; wide tables are laid out
// column by column.
const int ZQ_SPREADSHEET_MAX_ROWS = 10000000;
const int ZQ_SPREADSHEET_MAX_COLUMNS = 10000;

// True when a table of nrows rows of cell_height pixels and ncols columns
// can be shown; otherwise false with a message of who queued. Counts below
// 0 are refused too.
bool ZQ_SpreadsheetCountsFit(int nrows, int ncols, int cell_height, const char *who);

// Frees the accent colours of params and sets them to null.
void ZQ_FreeSpreadsheetColors(ZqSpreadsheetParams &params);

#endif
