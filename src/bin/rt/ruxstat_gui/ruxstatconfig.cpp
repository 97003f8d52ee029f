/*
 * Fills the process-wide RuxstatConfig. The four text settings come through the base class and the
 * spec table, whose offsets point into par. The server list and the interval table are read by
 * hand: configure() reads them from the parameter set itself and passes the base class a copy
 * without them. Numbers go through whole_number(), so an entry that cannot be read whole and
 * within range is registered as an error and left out, not taken as another number.
 * loadServerNames() reads a separate file into a table from port to name.
 */
#include "ruxstatconfig.h"

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zuerror.h"

// Null until an object is stored here; the destructor sets it back to null when that object goes.
RuxstatConfig *RsCnf = nullptr;

// A whole number as the parameter reader takes one (leading blanks, a
// sign, decimal, octal or hex digits, anything after the digits left
// unread), between lo and hi. A text without digits, or one whose number
// does not fit, is no number: read as the parameter reader does, it would
// be 0 or a number cut to 32 bits, and a server or an interval would be
// taken under another number than the file gives, saying nothing.
static bool whole_number(const char *text, long long lo, long long hi, int *value)
{
    if (text == nullptr) return false;
    errno = 0;
    char *end = nullptr;
    // errno is cleared first because strtoll sets it only on overflow. Base 0 follows the prefix:
    // "010" reads as 8 and "0x10" as 16, and "12 s" gives 12 with " s" left unread. "s" alone
    // leaves end at text and is refused.
    long long n = strtoll(text, &end, 0);
    if (errno == ERANGE || end == text || n < lo || n > hi) return false;
    *value = (int)n;
    return true;
}

// Each entry gives a type, a setting's name, its default text and the offset of its field in par.
// The two "bypass" settings are read by configure() itself, and the "end" entry closes the table.
static ZU_ConfigureSpec configureSpecs[] = {
    {"string", "update_interval", "5 sec", offsetof(RuxstatConfigStruct, update_interval), 0, nullptr},
    {"string", "time_format_columns", "%j-%H:%M", offsetof(RuxstatConfigStruct, time_format_columns), 0, nullptr},
    {"string", "time_format_full", "%a %Y-%j %H:%M:%S %Z", offsetof(RuxstatConfigStruct, time_format_full), 0, nullptr},
    {"string", "default_tab", "Summary", offsetof(RuxstatConfigStruct, default_tab), 0, nullptr},
    {"bypass", "default_ruxservers", nullptr, offsetof(RuxstatConfigStruct, default_ruxservers), 0, nullptr},
    {"bypass", "update_intervals", nullptr, offsetof(RuxstatConfigStruct, update_intervals), 0, nullptr},
    {"end", nullptr, nullptr, 0, 0, nullptr},
};

RuxstatConfig::RuxstatConfig()
{
    // Zeroing leaves the four text pointers null until they are filled, and free(nullptr) does
    // nothing, so the destructor holds even if configuration never ran.
    memset(&par, 0, sizeof(par));
    par.default_ruxservers = new QStringList;
    par.update_intervals = new QHash<QString, int>;
    addTypeParser("bypass", parserBypass);
    setConfigureSpecs(configureSpecs, (char *)&par, "RuxstatConfigStruct", nullptr, 1);
}

RuxstatConfig::~RuxstatConfig()
{
    free(par.update_interval);
    free(par.time_format_columns);
    free(par.time_format_full);
    free(par.default_tab);
    delete par.default_ruxservers;
    delete par.update_intervals;
    if (RsCnf == this) RsCnf = nullptr;
}

// Registered for the type of the two settings that configure() handles itself. It stores nothing,
// and it answers 0 only for a spec of that type.
int RuxstatConfig::parserBypass(ZU_ConfigureSpec *spec, char *, char *, void *)
{
    return strcmp(spec->type, "bypass") == 0 ? 0 : 3;
}

void RuxstatConfig::parseDefaultRuxservers(ParamSet *set)
{
    // Cleared first, so a second configure() replaces the list rather than adding to it. Repeats
    // keep their first place: "a, b, a" becomes "a, b". A missing list leaves the list empty with
    // no error.
    par.default_ruxservers->clear();
    ItemList *list = param_get_list(set, "default_ruxservers");
    if (list == nullptr) return;
    for (long i = 0; i < list_count(list); i++) {
        const char *item = (const char *)list_get(list, i);
        if (item == nullptr) continue;
        QString name = QString::fromLocal8Bit(item);
        if (!par.default_ruxservers->contains(name)) par.default_ruxservers->append(name);
    }
    list_free(list, nullptr);
}

void RuxstatConfig::parseUpdateIntervals(ParamSet *set)
{
    // Unlike the server list, a missing array is registered as an error.
    par.update_intervals->clear();
    AssocArray *arr = param_get_assoc(set, "update_intervals");
    if (arr == nullptr) {
        zu_register_error(0, "RuxstatConfig::configure: Couldn't find array 'update_intervals' in parameter-file");
        return;
    }
    ItemList *keys = assoc_keys(arr);
    if (keys == nullptr || list_count(keys) == 0) {
        zu_register_error(0, "RuxstatConfig::configure: Couldn't find any keys for array 'update_intervals' in parameter-file");
    } else {
        for (long i = 0; i < list_count(keys); i++) {
            const char *key = (const char *)list_get(keys, i);
            char path[1024];
            // A name that does not fit the path is refused instead of cut,
            // so that a cut name can never read another entry's value.
            int n = snprintf(path, sizeof(path), "update_intervals{%s}", key);
            // snprintf returns the length it wanted to write, so n at or above the buffer size
            // means the path would have been cut.
            if (n < 0 || n >= (int)sizeof(path)) {
                zu_register_error(0, "RuxstatConfig::configure: interval name too long: '%.40s...'", key);
                continue;
            }
            // The timer counts milliseconds in an int: seconds past
            // 2,147,483 would wrap to another period.
            const char *text = param_get_string(set, path);
            int seconds = 0;
            // "10" gives 10 and "0x3c" gives 60. "3000000" is refused because it is over 2147483,
            // and so is an empty or missing value.
            if (!whole_number(text, INT_MIN, INT_MAX / 1000, &seconds)) {
                zu_register_error(0,
                                  "RuxstatConfig::configure: update interval '%.40s' of '%.40s' is no whole number "
                                  "of seconds up to %d; it is left out",
                                  key, text ? text : "", INT_MAX / 1000);
                continue;
            }
            par.update_intervals->insert(QString::fromLocal8Bit(key), seconds);
        }
    }
    list_free(keys, nullptr);
    assoc_free(arr, nullptr);
}

int RuxstatConfig::configure(ParamSet *set)
{
    // Both are read from the original set, before the copy that leaves them out is made.
    parseDefaultRuxservers(set);
    parseUpdateIntervals(set);
    // The list and the array are ours; the framework refuses such values.
    ParamSet *copy = param_new(set->kind);
    ItemList *keys = param_keys(set);
    for (long i = 0; i < list_count(keys); i++) {
        const char *key = (const char *)list_get(keys, i);
        if (strcmp(key, "default_ruxservers") == 0 || strcmp(key, "update_intervals") == 0 ||
            strcmp(key, PARAM_REVISION_TIME_KEY) == 0)
            continue;
        ParamSet *node = nullptr;
        param_get(set, key, &node);
        // Each node that is kept goes into the copy through param_dup(), and the copy is freed
        // once the base class has read it.
        if (node) assoc_set(copy->value.assoc, key, param_dup(node));
    }
    list_free(keys, nullptr);
    int rc = ZUConfigure::configure(copy);
    param_free(copy);
    return rc;
}

int RuxstatConfig::configure(const char *key1, ...)
{
    va_list args;
    va_start(args, key1);
    int rc = vconfigure((char *)key1, args);
    va_end(args);
    // Only a result of -1 is registered; any other result is passed back unchanged.
    if (rc == -1) zu_register_error(0, "RuxstatConfig::configure: ZUConfigure::vconfigure() error.");
    return rc;
}

QHash<int, QString> RuxstatConfig::loadServerNames()
{
    QHash<int, QString> names;
    ParamSet *set = nullptr;
    // A missing or unreadable file gives an empty table and registers no error.
    if (param_read_file("ruxserver_names", &set) != 0 || set == nullptr) return names;
    ItemList *keys = param_keys(set);
    if (keys == nullptr || list_count(keys) == 0) {
        list_free(keys, nullptr);
        param_free(set);
        return names;
    }
    for (long i = 0; i < list_count(keys); i++) {
        const char *key = (const char *)list_get(keys, i);
        if (strcmp(key, PARAM_REVISION_TIME_KEY) == 0 || strcmp(key, "RUX_EMULATOR") == 0) continue;
        const char *value = param_get_string(set, key);
        // Entries whose value contains "secure" are skipped without a message, before the port
        // check.
        if (value != nullptr && text_contains(value, "secure")) continue;
        int port = 0;
        if (!whole_number(value, INT_MIN, INT_MAX, &port)) {
            zu_register_error(0, "RuxstatConfig: server '%.40s' in ruxserver_names has no port number ('%.40s'); it is left out",
                              key, value ? value : "");
            continue;
        }
        names.insert(port, QString::fromLocal8Bit(key));
    }
    // These go in after the file's entries, so they replace any file entry for port -1 or 6510.
    names.insert(-1, "NULL");
    names.insert(6510, "default");
    list_free(keys, nullptr);
    param_free(set);
    return names;
}
