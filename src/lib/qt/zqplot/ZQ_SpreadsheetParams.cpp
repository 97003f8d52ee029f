// Reading a spreadsheet's parameter text.

#include "ZQ_SpreadsheetParams.h"

#include <climits>

#include <QFontMetrics>
#include <QString>

#include "ZQ_Color.h"
#include "basekit.h"
#include "parse_param.h"
#include "ZUConfigure.h"
#include "zuerror.h"

namespace {

const char *const who = "ZQ_GraphicsServer_parse_spreadsheet_params";

// The texts go into buffers of this size: longer values are refused.
const size_t text_size = 128;

int read(ParamSet *set, const char *key, int type, int required, void *target, const char *message_key = nullptr)
{
    int rc = type == PARSE_BUFFER ? parse_param_bounded(set, const_cast<char *>(key), type, required, target, text_size)
                                  : parse_param(set, const_cast<char *>(key), type, required, target);
    if (rc < 0) {
        zu_register_error(0, "%s: parse_param(%s) error.\n", who, ZU_ShownValue(message_key != nullptr ? message_key : key).c_str());
        return -1;
    }
    return 0;
}

// A count or size the script wrote in its parameter text: a whole number
// in full, as Python writes it (12, 12.0, 1e+16), taken as that number or
// refused naming the key and the value; never cut at its first character
// that is no digit ("2.9" is no 2, "1e+16" no 1). most is the largest the
// key can be, named when a value is past an int; a missing key is left to
// parse_param and its messages.
int read_whole(ParamSet *set, const char *key, int required, long most, int *target)
{
    ParamSet *node = nullptr;
    if (param_get(set, key, &node) != PARAM_STRING || node == nullptr || node->value.string == nullptr)
        return read(set, key, PARSE_INT, required, target);
    const char *text = node->value.string;
    long value = 0;
    int rc = ZU_ReadWhole(text, INT_MIN, LONG_MAX, &value);
    // Counts within an int are judged with the table's size below; past an
    // int a count is more than any table has.
    if (rc == ZU_READ_OK && value > INT_MAX) {
        zu_register_error(0, "%s: '%s' for %s is more than %ld, the most it can be.\n", who, ZU_ShownValue(text).c_str(), key, most);
        rc = -1;
    } else if (rc != ZU_READ_OK) {
        ZU_RefuseNumber(who, key, text, rc, INT_MIN, most);
    }
    if (rc != ZU_READ_OK) {
        zu_register_error(0, "%s: parse_param(%s) error.\n", who, ZU_ShownValue(key).c_str());
        return -1;
    }
    *target = (int)value;
    return 0;
}

}  // namespace

void ZQ_FreeSpreadsheetColors(ZqSpreadsheetParams &params)
{
    delete params.accentuated_foreground;
    delete params.accentuated_selected_foreground;
    delete params.accentuated_selected_background;
    params.accentuated_foreground = nullptr;
    params.accentuated_selected_foreground = nullptr;
    params.accentuated_selected_background = nullptr;
}

bool ZQ_SpreadsheetCountsFit(int nrows, int ncols, int cell_height, const char *who)
{
    // A table cannot have fewer than no rows; Qt would be asked for cells
    // that do not exist.
    if (nrows < 0 || ncols < 0) {
        zu_register_error(0, "%s: nrows and ncols must not be negative (%d, %d).\n", who, nrows, ncols);
        return false;
    }
    // The height of all rows must fit the view's pixel positions.
    long long height = (long long)nrows * (cell_height > 0 ? cell_height : 1);
    if (nrows > ZQ_SPREADSHEET_MAX_ROWS || ncols > ZQ_SPREADSHEET_MAX_COLUMNS || height > INT_MAX) {
        zu_register_error(0, "%s: %d rows and %d columns are more than a table can show (at most %d rows, %d "
                             "columns and %d pixels in all rows).\n",
                          who, nrows, ncols, ZQ_SPREADSHEET_MAX_ROWS, ZQ_SPREADSHEET_MAX_COLUMNS, INT_MAX);
        return false;
    }
    return true;
}

int ZQ_GraphicsServer_parse_spreadsheet_params(const char *text, ZqSpreadsheetParams &params)
{
    ParamSet *set = nullptr;
    if (text == nullptr || param_parse_text(text, &set) < 0 || set == nullptr) {
        zu_register_error(0, "%s: param_parse_text() error:\n", who);
        zu_register_error(0, "%s: %s\n", who, ZU_ShownValue(text).c_str());
        return -1;
    }
    int nrows = 0, ncols = 0, font_size = 12, cell_height = 0, cell_width = 100;
    char family[text_size] = "courier";
    ItemList *templates = nullptr;
    char colour_text[3][text_size] = {"", "", ""};
    static const char *const colour_keys[3] = {"accentuated_foreground", "accentuated_selected_foreground",
                                               "accentuated_selected_background"};
    int rc = 0;
    if (read_whole(set, "nrows", 1, ZQ_SPREADSHEET_MAX_ROWS, &nrows) < 0 ||
        read_whole(set, "ncols", 1, ZQ_SPREADSHEET_MAX_COLUMNS, &ncols) < 0 ||
        read(set, "font", PARSE_BUFFER, 0, family) < 0 || read_whole(set, "font_size", 0, INT_MAX, &font_size) < 0 ||
        read_whole(set, "default_cell_height", 0, INT_MAX, &cell_height) < 0 ||
        read_whole(set, "default_cell_width", 0, INT_MAX, &cell_width) < 0 ||
        read(set, "cell_text_templates", PARSE_LIST_COPY, 0, &templates, "call_text_templates") < 0) {
        rc = -1;
    }
    for (int i = 0; rc == 0 && i < 3; i++) {
        if (read(set, colour_keys[i], PARSE_BUFFER, 0, colour_text[i]) < 0) rc = -1;
    }
    // A table cannot have fewer than no rows; Qt would be asked for cells
    // that do not exist (the sizes are tested with the cell height below).
    if (rc == 0 && (nrows < 0 || ncols < 0)) rc = ZQ_SpreadsheetCountsFit(nrows, ncols, 1, who) ? 0 : -1;

    QColor *colours[3] = {nullptr, nullptr, nullptr};
    ZQ_Color working;
    for (int i = 0; rc == 0 && i < 3; i++) {
        if (colour_text[i][0] == '\0') continue;
        // The working colour keeps its text: a second key with the same
        // text is "unchanged" (0), and gets the same colour. The text is
        // the script's: its numbers are read exactly, as the counts are.
        ZU_ExactValues exact;
        if (ZQ_ParseColor(QString::fromLocal8Bit(colour_text[i]), working, colour_keys[i]) < 0) {
            zu_register_error(0, "%s: ZQ_ParseColor(%s) error.\n", who, ZU_ShownValue(colour_keys[i]).c_str());
            rc = -1;
            break;
        }
        colours[i] = new QColor(working.color);
    }
    QFont font(QString::fromLocal8Bit(family), font_size, -1, false);
    QFontMetrics metrics(font);
    if (cell_height == 0) cell_height = metrics.height() + 3;
    if (rc == 0 && !ZQ_SpreadsheetCountsFit(nrows, ncols, cell_height, who)) rc = -1;
    if (rc < 0) {
        for (QColor *c : colours) delete c;
        list_free(templates, nullptr);
        param_free(set);
        return -1;
    }
    QList<int> widths;
    long count = list_count(templates);
    for (long i = 0; i < count; i++) {
        const char *item = static_cast<const char *>(list_get(templates, i));
        widths << metrics.horizontalAdvance(QString::fromLocal8Bit(item != nullptr ? item : "")) + 12;
    }

    params.nrows = nrows;
    params.ncols = ncols;
    params.cell_height = cell_height;
    params.cell_width = cell_width;
    params.font = font;
    params.column_widths = widths;
    params.accentuated_foreground = colours[0];
    params.accentuated_selected_foreground = colours[1];
    params.accentuated_selected_background = colours[2];
    list_free(templates, nullptr);
    param_free(set);
    return 0;
}
