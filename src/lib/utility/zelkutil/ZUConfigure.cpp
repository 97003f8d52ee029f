#include "ZUConfigure.h"
#include "thread_slot.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>
#include <unordered_map>

ZUConfigureSpecs::~ZUConfigureSpecs()
{
    free(class_name);
}

static const char *builtin_types[] = {"boolean", "custom", "double", "end",
                                      "int",     "string", "ptr",    "uid"};

// In a slot, not a thread_local vector: noting the latter's destructor at a
// thread's first configure allocates, and the C library ends the process
// when that fails; the slot's first take throws std::bad_alloc instead.
static basekit::ThreadSlot<std::vector<ZUConfigure *>> open_wholes_slot;

ZUConfigure::ZUConfigure()
{
    for (const char *t : builtin_types) type_parsers_arr.set(t, ZU_ParseConfigValue);
}

ZUConfigure::~ZUConfigure()
{
    while (!wholes.empty()) (void)endWhole(0);
    // Copies this object handed to a whole of another that is still under
    // way name rows of this object: they go with it.
    // Looked at without making the thread's list: a destructor must not
    // throw, and a thread that never began a whole has none.
    const std::vector<ZUConfigure *> *open = open_wholes_slot.get();
    if (open != nullptr) for (ZUConfigure *other : *open) {
        if (other == this) continue;
        std::vector<Kept> &list = other->kept;
        std::vector<size_t> marks;
        for (const Whole &w : other->wholes) marks.push_back(w.mark);
        size_t to = 0;
        for (size_t i = 0; i < list.size(); i++) {
            if (list[i].owner == this) {
                dropKept(list[i]);
                for (size_t w = 0; w < marks.size(); w++)
                    if (other->wholes[w].mark > i) marks[w]--;
                continue;
            }
            list[to++] = list[i];
        }
        list.resize(to);
        for (size_t w = 0; w < marks.size(); w++) other->wholes[w].mark = marks[w];
    }
    for (auto &kv : configure_specs_arr) delete kv.second;
    configure_specs_arr.clear();
}

int ZUConfigure::addTypeParser(std::string type_name, ZU_TypeParserProc *proc)
{
    type_parsers_arr.set(type_name, proc);
    return 0;
}

int ZUConfigure::setConfigureSpecs(ZU_ConfigureSpec *configureSpecs, char *paramRec,
                                   const char *class_name, void *object_ptr, int set_defaults)
{
    for (ZU_ConfigureSpec *row = configureSpecs; row && row->type && strcmp(row->type, "end");
         row++) {
        ZU_TypeParserProc *parser = type_parsers_arr.get(row->type);
        if (parser == nullptr) {
            zu_complain(0, "ZUConfigure::setConfigureSpecs: Cannot find parser for type '%s' for name '%s'\n",
                        row->type, row->name ? row->name : "");
            continue;
        }
        if (row->name == nullptr) continue;
        ZUConfigureSpecs *old = configure_specs_arr.get(row->name);
        ZUConfigureSpecs *reg = new (std::nothrow) ZUConfigureSpecs();
        if (reg == nullptr) {
            zu_register_error(1, "ZUConfigure::setConfigureSpecs: new ZUConfigureSpecs() error.");
            return -1;
        }
        reg->configureSpec = row;
        reg->paramRec = paramRec;
        reg->typeParser = parser;
        if (class_name) reg->class_name = strdup(class_name);
        reg->object_ptr = object_ptr;
        configure_specs_arr.set(row->name, reg);
        delete old;
    }
    if (set_defaults) {
        if (configurePf(configureSpecs, nullptr, paramRec, 1) < 0) {
            zu_register_error(0, "ZUConfigure::setConfigureSpecs: this->configure(default) error.");
            return -1;
        }
    }
    return 0;
}

int ZUConfigure::addTypeKeeper(std::string type_name, const ZU_Keeper *keeper)
{
    type_keepers_arr.set(type_name, keeper);
    return 0;
}

namespace {

// Keepers belong to table rows, not to objects: a table shared with another
// object (a taskbar takes its owner's settings) keeps its rows' values the
// same way there. Tables are static arrays that live as long as the process.
std::mutex row_keepers_lock;

std::unordered_map<const ZU_ConfigureSpec *, const ZU_Keeper *> &row_keepers()
{
    static std::unordered_map<const ZU_ConfigureSpec *, const ZU_Keeper *> keepers;
    return keepers;
}

const ZU_Keeper *row_keeper(const ZU_ConfigureSpec *row)
{
    std::lock_guard<std::mutex> hold(row_keepers_lock);
    auto found = row_keepers().find(row);
    return found != row_keepers().end() ? found->second : nullptr;
}

}  // namespace

const ZU_ConfigureSpec *ZUConfigure::rowOf(const char *key)
{
    if (key == nullptr) return nullptr;
    ZUConfigureSpecs *reg = configure_specs_arr.get(key);
    return reg != nullptr ? reg->configureSpec : nullptr;
}

int ZUConfigure::tryValue(const char *key, const char *value)
{
    ZUConfigureSpecs *reg = key != nullptr ? configure_specs_arr.get(key) : nullptr;
    if (reg == nullptr || reg->configureSpec == nullptr) return ZU_CONFIGURE_UNKNOWN_KEYS;
    ZU_ConfigureSpec *row = reg->configureSpec;
    const bool custom = row->type == nullptr || strcmp(row->type, "custom") == 0;
    if (custom && row_keeper(row) == nullptr && (row->specFlags & ZU_CONFIGURE_TRIES) == 0) return ZU_CONFIGURE_OK;
    const int flags = row->specFlags;
    ZU_Trying trying;
    beginWhole(2);
    // A value that could not be kept (an added type without a keeper, or
    // no memory for the copy) would stay set: such a row is not tried.
    const size_t before = kept.size();
    keepRow(reg);
    int rc = 0;
    if (kept.size() > before || (custom && row_keeper(row) == nullptr)) rc = applyKept(reg, (char *)value);
    (void)endWhole(-1);
    row->specFlags = flags;
    return rc < 0 ? ZU_CONFIGURE_ERROR : ZU_CONFIGURE_OK;
}

int ZUConfigure::addKeeper(std::string key, const ZU_Keeper *keeper)
{
    ZUConfigureSpecs *reg = configure_specs_arr.get(key);
    if (reg == nullptr || reg->configureSpec == nullptr) {
        zu_register_error(0, "ZUConfigure::addKeeper: no setting '%s'.\n", ZU_ShownValue(key.c_str()).c_str());
        return -1;
    }
    std::lock_guard<std::mutex> hold(row_keepers_lock);
    row_keepers()[reg->configureSpec] = keeper;
    return 0;
}

static bool is_type(const ZU_ConfigureSpec *row, const char *type)
{
    return row->type != nullptr && strcmp(row->type, type) == 0;
}

void ZUConfigure::keepRow(ZUConfigureSpecs *reg)
{
    // Each whole keeps a row once, at its first change within that whole:
    // an inner whole refused puts back its own changes only.
    for (size_t i = wholes.empty() ? 0 : wholes.back().mark; i < kept.size(); i++)
        if (kept[i].reg == reg) return;
    ZU_ConfigureSpec *row = reg->configureSpec;
    Kept k{};
    k.reg = reg;
    k.owner = this;
    k.keeper = row_keeper(row);
    if (k.keeper == nullptr && row->type && !is_type(row, "custom")) k.keeper = type_keepers_arr.get(row->type);
    if (k.keeper != nullptr && k.keeper->costly && !whole_keeps) return;
    char *field = reg->paramRec + row->offset;
    if (k.keeper != nullptr) {
        if (k.keeper->size > 0) {
            char *at = reg->paramRec + (k.keeper->offset >= 0 ? k.keeper->offset : row->offset);
            k.saved = malloc(k.keeper->size);
            if (k.saved == nullptr) return;
            memcpy(k.saved, at, k.keeper->size);
        } else {
            k.saved = k.keeper->keep(row, reg->paramRec, reg->object_ptr);
        }
    } else if (is_type(row, "int") || is_type(row, "boolean")) {
        memcpy(k.bytes, field, sizeof(int));
    } else if (is_type(row, "double")) {
        memcpy(k.bytes, field, sizeof(double));
    } else if (is_type(row, "ptr")) {
        memcpy(k.bytes, field, sizeof(void *));
    } else if (is_type(row, "string") || is_type(row, "uid")) {
        const char *text = *(char **)field;
        if (text != nullptr && (k.saved = strdup(text)) == nullptr) return;
    } else {
        return;  // a custom row that acts: nothing to put back
    }
    kept.push_back(k);
}

void ZUConfigure::restoreKept(std::vector<Kept> &list)
{
    for (auto k = list.rbegin(); k != list.rend(); ++k) {
        ZU_ConfigureSpec *row = k->reg->configureSpec;
        char *field = k->reg->paramRec + row->offset;
        if (k->keeper != nullptr) {
            if (k->keeper->size > 0) {
                char *at = k->reg->paramRec + (k->keeper->offset >= 0 ? k->keeper->offset : row->offset);
                memcpy(at, k->saved, k->keeper->size);
                free(k->saved);
            } else {
                k->keeper->restore(row, k->reg->paramRec, k->reg->object_ptr, k->saved);
            }
        } else if (is_type(row, "int") || is_type(row, "boolean")) {
            memcpy(field, k->bytes, sizeof(int));
        } else if (is_type(row, "double")) {
            memcpy(field, k->bytes, sizeof(double));
        } else if (is_type(row, "ptr")) {
            memcpy(field, k->bytes, sizeof(void *));
        } else {
            free(*(char **)field);
            *(char **)field = (char *)k->saved;
        }
        row->specFlags &= ~ZU_CONFIGURE_CHANGED;
    }
    list.clear();
}

void ZUConfigure::dropKept(Kept &k)
{
    if (k.keeper != nullptr) {
        if (k.keeper->size > 0)
            free(k.saved);
        else if (k.keeper->drop)
            k.keeper->drop(k.reg->configureSpec, k.saved);
    } else {
        free(k.saved);  // a text copy, or nullptr
    }
}

bool ZUConfigure::holdsRecord(const char *record)
{
    for (auto &kv : configure_specs_arr)
        if (kv.second != nullptr && kv.second->paramRec == record) return true;
    return false;
}

std::vector<ZUConfigure *> &ZUConfigure::open_wholes()
{
    return open_wholes_slot.take();
}

void ZUConfigure::beginWhole(long keys)
{
    std::vector<ZUConfigure *> &open = open_wholes();
    open.reserve(open.size() + 1);  // the push below cannot fail then
    // A whole run inside another object's (an action that configures the
    // owner of a taskbar, say) keeps as much as that one does: it is part
    // of the same call.
    const bool outer_keeps = !open.empty() && open.back() != this && open.back()->whole_keeps;
    wholes.push_back(Whole{kept.size(), whole_keeps});
    whole_keeps = whole_keeps || keys > 1 || outer_keeps;
    open.push_back(this);
}

int ZUConfigure::endWhole(int result)
{
    if (wholes.empty()) return result;
    const Whole whole = wholes.back();
    wholes.pop_back();
    whole_keeps = whole.keeps_before;
    // The list was made by the whole's begin (and a destructor ends wholes).
    std::vector<ZUConfigure *> *open = open_wholes_slot.get();
    if (open != nullptr) {
        for (size_t i = open->size(); i-- > 0;)
            if ((*open)[i] == this) {
                open->erase(open->begin() + (long)i);
                break;
            }
    }
    // This whole's copies leave the list before any is put back, so that a
    // keeper that configures again starts from a consistent list.
    std::vector<Kept> mine;
    if (whole.mark == 0) {
        mine.swap(kept);
    } else {
        mine.assign(kept.begin() + whole.mark, kept.end());
        kept.resize(whole.mark);
    }
    if (result < 0) {
        restoreKept(mine);
        return result;
    }
    // Taken: the enclosing whole inherits the copies of the rows it has
    // not kept itself (the value they had when it began). Outside this
    // object's own wholes, that is the whole of another object this one
    // ran inside, for the rows of that object's own records reached
    // through this one (a taskbar's actions set its owner's keys): they
    // are part of that object's call and go back with it when it is
    // refused. Other objects' settings (a part made or changed by the
    // call) stay theirs.
    ZUConfigure *heir = !wholes.empty() ? this : nullptr;
    if (heir == nullptr && open != nullptr && !open->empty() && !open->back()->wholes.empty()) heir = open->back();
    for (Kept &k : mine) {
        bool known = false;
        if (heir != nullptr)
            for (size_t i = heir->wholes.back().mark; i < heir->kept.size() && !known; i++)
                known = heir->kept[i].reg == k.reg;
        if (heir == nullptr || known || (heir != this && !heir->holdsRecord(k.reg->paramRec)))
            dropKept(k);
        else
            heir->kept.push_back(k);
    }
    return result;
}

// A row's value parsed into the record, kept first when a whole is under
// way.
int ZUConfigure::applyKept(ZUConfigureSpecs *reg, char *value)
{
    if (!wholes.empty()) keepRow(reg);
    return reg->typeParser(reg->configureSpec, value, reg->paramRec, reg->object_ptr);
}

void ZUConfigure::clearChangedFlags(Table<ZUConfigureSpecs *> &snapshot)
{
    for (ZUConfigureSpecs *reg : snapshot)
        if (reg && reg->configureSpec) reg->configureSpec->specFlags &= ~ZU_CONFIGURE_CHANGED;
}

// The defaults pass over one table.
int ZUConfigure::configurePf(ZU_ConfigureSpec *specs, ParamSet *params, char *paramRec, int flags)
{
    if (specs == nullptr) return 0;
    // The tables' own defaults are read as parameter texts are.
    ZU_ExactValues lenient(false);
    for (ZU_ConfigureSpec *row = specs; row->type && strcmp(row->type, "end"); row++)
        row->specFlags &= ~ZU_CONFIGURE_CHANGED;
    if (!(flags & 1)) return 0;
    for (ZU_ConfigureSpec *row = specs; row->type && strcmp(row->type, "end"); row++) {
        if (row->specFlags & ZU_CONFIGURE_NO_DEFAULT) continue;
        ZU_TypeParserProc *parser = type_parsers_arr.get(row->type);
        if (parser == nullptr) continue;
        ZUConfigureSpecs *reg = row->name ? configure_specs_arr.get(row->name) : nullptr;
        void *obj = reg ? reg->object_ptr : nullptr;
        if (parser(row, (char *)row->defValue, paramRec, obj) < 0) {
            zu_register_error(0, "ZUConfigure::configurePf: ZU_ParseConfigValue() error for default.\n");
            return -1;
        }
    }
    return 0;
}

// The parameter-set pass.
int ZUConfigure::configurePf(ParamSet *params, int flags)
{
    // A parameter set's texts keep the lenient reading, whoever asks.
    ZU_ExactValues lenient(false);
    Table<ZUConfigureSpecs *> snapshot = configure_specs_arr.vals();
    clearChangedFlags(snapshot);
    if (params == nullptr) return 0;
    ItemList *keys = param_keys(params);
    if (keys == nullptr) return 0;
    int missing = 0;
    int result = 0;
    long n = list_count(keys);
    for (long i = 0; i < n; i++) {
        char *key = (char *)list_get(keys, i);
        if (key == nullptr) continue;
        ZUConfigureSpecs *reg = configure_specs_arr.get(key);
        // Every set read from a file carries the file's time under this key,
        // which no settings table is asked to know.
        if (reg == nullptr && strcmp(key, PARAM_REVISION_TIME_KEY) == 0) continue;
        if (reg == nullptr) {
            zu_register_error(0, "ZUConfigure::configurePf: Input parameter %s not in config specs.\n",
                              ZU_ShownValue(key).c_str());
            missing = 1;
            continue;
        }
        ParamSet *value = nullptr;
        int kind = param_get(params, key, &value);
        if (kind == PARAM_LIST) {
            zu_register_error(0, "ZUConfigure::configurePf: Input parameter %s is not allowed to be a table.\n",
                              ZU_ShownValue(key).c_str());
            result = -1;
            break;
        }
        if (kind == PARAM_ASSOC) {
            zu_register_error(0, "ZUConfigure::configurePf: Input parameter %s is not allowed to be an array.\n",
                              ZU_ShownValue(key).c_str());
            result = -1;
            break;
        }
        char *text = (kind == PARAM_STRING && value) ? value->value.string : nullptr;
        if (applyKept(reg, text) < 0) {
            zu_register_error(0, "ZUConfigure::configurePf: ZU_ParseConfigValue() error for parameter.\n");
            result = -1;
            break;
        }
    }
    list_free(keys, NULL);
    if (result < 0) return -1;
    return missing ? 2 : 0;
}

int ZUConfigure::configureVarargs(char *key1, va_list args)
{
    Table<ZUConfigureSpecs *> snapshot = configure_specs_arr.vals();
    clearChangedFlags(snapshot);
    int missing = 0;
    for (char *key = key1; key != nullptr; key = va_arg(args, char *)) {
        char *value = va_arg(args, char *);
        ZUConfigureSpecs *reg = configure_specs_arr.get(key);
        if (reg == nullptr) {
            zu_register_error(0, "ZUConfigure::configureVarargs: Input parameter %s not in config specs.\n",
                              ZU_ShownValue(key).c_str());
            missing = 1;
            continue;
        }
        if (applyKept(reg, value) < 0) {
            zu_register_error(0, "ZUConfigure::configureVarargs: ZU_ParseConfigValue() error for parameter.\n");
            return -1;
        }
    }
    return missing ? 2 : 0;
}

// How many keys a NULL-ended list of pairs holds.
static long count_keys(char *key1, va_list args)
{
    va_list ap;
    va_copy(ap, args);
    long n = 0;
    for (char *key = key1; key != nullptr; key = va_arg(ap, char *)) {
        (void)va_arg(ap, char *);
        n++;
    }
    va_end(ap);
    return n;
}

static long count_keys(ParamSet *params)
{
    ItemList *keys = params ? param_keys(params) : nullptr;
    if (keys == nullptr) return 0;
    long n = list_count(keys);
    list_free(keys, NULL);
    return n;
}

int ZUConfigure::configure(ParamSet *params)
{
    // A refused value leaves every key of the set as it was.
    beginWhole(count_keys(params));
    int r = endWhole(configurePf(params, 0));
    if (r < 0) {
        zu_register_error(0, "ZUConfigure::configure: ZU_ConfigurePf() error.");
        return -1;
    }
    return r;
}

int ZUConfigure::configure(char *key1, ...)
{
    va_list ap;
    va_start(ap, key1);
    beginWhole(count_keys(key1, ap));
    int r = endWhole(configureVarargs(key1, ap));
    va_end(ap);
    if (r < 0) {
        zu_register_error(0, "ZUConfigure::configure: ZU_ConfigureVarargs() error.");
        return -1;
    }
    return r;
}

int ZUConfigure::configure(const char *key1, ...)
{
    va_list ap;
    va_start(ap, key1);
    beginWhole(count_keys((char *)key1, ap));
    int r = endWhole(configureVarargs((char *)key1, ap));
    va_end(ap);
    if (r < 0) {
        zu_register_error(0, "ZUConfigure::configure: ZU_ConfigureVarargs() error.");
        return -1;
    }
    return r;
}

int ZUConfigure::vconfigure(char *key1, va_list args)
{
    va_list ap;
    va_copy(ap, args);
    beginWhole(count_keys(key1, ap));
    int r = endWhole(configureVarargs(key1, ap));
    va_end(ap);
    if (r < 0) {
        zu_register_error(0, "ZUConfigure::vconfigure: ZU_ConfigureVarargs() error.");
        return -1;
    }
    return r;
}

extern "C" int ZU_ParseBoolean(char *value, int *boolean)
{
    static const char *yes[] = {"t", "true", "y", "yes", "on", "1"};
    static const char *no[] = {"f", "false", "n", "no", "off", "0"};
    if (value == nullptr || value[0] == '\0') {
        *boolean = -1;
        return 0;
    }
    for (const char *w : yes)
        if (strcmp(value, w) == 0) {
            *boolean = 1;
            return 0;
        }
    for (const char *w : no)
        if (strcmp(value, w) == 0) {
            *boolean = 0;
            return 0;
        }
    zu_register_error(0, "ZU_ParseBoolean: Unrecognized value '%s'\n", ZU_ShownValue(value).c_str());
    return -1;
}

// ---------------------------------------------------------------- numbers

// Initial-exec, like every plain per-thread number of ours: a thread's
// first configure then needs no block the C library could fail to make.
static thread_local bool exact_values __attribute__((tls_model("initial-exec"))) = false;

ZU_ExactValues::ZU_ExactValues(bool exact) : saved(exact_values)
{
    exact_values = exact;
}

ZU_ExactValues::~ZU_ExactValues()
{
    exact_values = saved;
}

extern "C" int ZU_ExactValuesOn(void)
{
    return exact_values ? 1 : 0;
}

static thread_local bool trying_values __attribute__((tls_model("initial-exec"))) = false;

ZU_Trying::ZU_Trying() : saved(trying_values)
{
    trying_values = true;
}

ZU_Trying::~ZU_Trying()
{
    trying_values = saved;
}

extern "C" int ZU_TryingOn(void)
{
    return trying_values ? 1 : 0;
}

extern "C" int ZU_ReadFinite(const char *text, double *number)
{
    if (text == nullptr) return ZU_READ_NO_NUMBER;
    char *end = nullptr;
    double d = text_to_double(text, &end);
    if (end == text) return ZU_READ_NO_NUMBER;
    if (*end != '\0') return ZU_READ_TEXT_AFTER;
    // "0x" takes only a hexadecimal integer ("0x10"): a hexadecimal
    // fraction or exponent ("0x1p3", "0x1.8p3") is no number a script
    // writes, and neither int() nor float() takes it.
    const char *digits = text;
    while (isspace((unsigned char)*digits)) digits++;
    if (*digits == '+' || *digits == '-') digits++;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        for (const char *at = digits + 2; at < end; at++)
            if (!isxdigit((unsigned char)*at)) return ZU_READ_NO_NUMBER;
    if (!isfinite(d)) return ZU_READ_NOT_FINITE;
    *number = d;
    return ZU_READ_OK;
}

extern "C" int ZU_ReadWhole(const char *text, long min, long max, long *number)
{
    if (text == nullptr) return ZU_READ_NO_NUMBER;
    // Decimal, as a script writes an int ("010" is ten, as int('010') is in
    // Python), or hexadecimal after "0x".
    const char *digits = text;
    while (isspace((unsigned char)*digits)) digits++;
    if (*digits == '+' || *digits == '-') digits++;
    const int base = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') ? 16 : 10;
    char *end = nullptr;
    errno = 0;
    long l = strtol(text, &end, base);
    if (end != text && *end == '\0') {
        if (errno == ERANGE || l < min || l > max) return ZU_READ_OUT_OF_RANGE;
        *number = l;
        return ZU_READ_OK;
    }
    // Not an integer in full: a number as Python writes a float.
    double d = 0.0;
    int rc = ZU_ReadFinite(text, &d);
    if (rc != ZU_READ_OK) return rc;
    if (d != floor(d)) return ZU_READ_NOT_WHOLE;
    // Compared as doubles: min and max are exact there for every range an
    // int or a long setting has, and a number past a long is out of range
    // before it is converted.
    if (d < (double)min || d > (double)max || d >= 9223372036854775808.0) return ZU_READ_OUT_OF_RANGE;
    *number = (long)d;
    return ZU_READ_OK;
}

extern "C" const char *ZU_ReadWhy(int code)
{
    switch (code) {
    case ZU_READ_NO_NUMBER: return "is not a number";
    case ZU_READ_TEXT_AFTER: return "has other characters after its number";
    case ZU_READ_NOT_FINITE: return "is not a finite number";
    case ZU_READ_NOT_WHOLE: return "is not a whole number";
    case ZU_READ_OUT_OF_RANGE: return "is out of range";
    default: return "is taken";
    }
}

std::string ZU_ShownValue(const char *value)
{
    char buf[TEXT_SHOWN_SIZE];
    return text_shown(value, buf);
}

extern "C" void ZU_RefuseNumber(const char *who, const char *key, const char *value, int code, long min,
                                long max)
{
    const std::string shown = ZU_ShownValue(value);
    if (code == ZU_READ_OUT_OF_RANGE)
        zu_register_error(0, "%s: '%s' for %s is outside %ld to %ld.\n", who, shown.c_str(), key ? key : "",
                          min, max);
    else
        zu_register_error(0, "%s: '%s' for %s %s.\n", who, shown.c_str(), key ? key : "", ZU_ReadWhy(code));
}

std::string ZU_ReadWhyIn(int code, long min, long max)
{
    if (code != ZU_READ_OUT_OF_RANGE) return ZU_ReadWhy(code);
    return "is outside " + std::to_string(min) + " to " + std::to_string(max);
}

static inline void mark_changed(ZU_ConfigureSpec *spec)
{
    spec->specFlags |= ZU_CONFIGURE_CHANGED;
}

extern "C" int ZU_ParseConfigValue(ZU_ConfigureSpec *spec, char *value, char *paramRec,
                                   void *object_ptr)
{
    const char *type = spec->type ? spec->type : "";
    const char *name = spec->name ? spec->name : "";
    char *field = paramRec + spec->offset;
    bool empty = value == nullptr || value[0] == '\0';
    bool null_ok = (spec->specFlags & ZU_CONFIGURE_NULL_OK) != 0;

    if (!strcmp(type, "boolean")) {
        if (null_ok && empty)
            zu_die(0, "ZU_ParseConfigValue: Cannot set ZU_CONFIGURE_NULL_OK for ZU_CONFIGURE_BOOlEAN value for %s.\n", name);
        int b;
        if (ZU_ParseBoolean(value, &b) < 0) {
            zu_register_error(0, "ZU_ParseConfigValue: ZU_ParseBoolean() error for %s.\n", name);
            return -1;
        }
        int *p = (int *)field;
        if (*p != b) mark_changed(spec);
        *p = b;
        return 0;
    }
    if (!strcmp(type, "custom")) {
        if (spec->customPtr == nullptr)
            zu_die(0, "ZU_ParseConfigValue: customPtr NULL for ZU_CONFIGURE_CUSTOM for %s.\n", name);
        if (spec->customPtr->parseProc == nullptr)
            zu_die(0, "ZU_ParseConfigValue: customPtr->parseProc NULL for ZU_CONFIGURE_CUSTOM for %s.\n", name);
        if (spec->customPtr->parseProc(spec, spec->customPtr->clientData, value, paramRec,
                                       spec->offset, object_ptr) < 0) {
            zu_register_error(0, "ZU_ParseConfigValue: ZU_CONFIGURE_CUSTOM error for %s.\n", name);
            return -1;
        }
        return 0;
    }
    if (!strcmp(type, "double")) {
        if (null_ok && empty)
            zu_die(0, "ZU_ParseConfigValue: Cannot set ZU_CONFIGURE_NULL_OK for ZU_CONFIGURE_DOUBLE value for %s.\n", name);
        // A row without a value text (no default given) keeps its field.
        if (value == nullptr) return 0;
        char *end = nullptr;
        double d = text_to_double(value, &end);
        int exact = exact_values ? ZU_ReadFinite(value, &d) : ZU_READ_OK;
        if (exact != ZU_READ_OK) {
            zu_register_error(0, "ZU_ParseConfigValue: Unable to parse ZU_CONFIGURE_DOUBLE '%s' for %s.\n",
                              ZU_ShownValue(value).c_str(), name);
            ZU_RefuseNumber("ZU_ParseConfigValue", name, value, exact, 0, 0);
            return -1;
        }
        if (end == value) {
            zu_register_error(0, "ZU_ParseConfigValue: Unable to parse ZU_CONFIGURE_DOUBLE '%s' for %s.\n",
                              ZU_ShownValue(value).c_str(), name);
            return -1;
        }
        double *p = (double *)field;
        if (*p != d || isnan(*p) || isnan(d)) mark_changed(spec);
        *p = d;
        return 0;
    }
    if (!strcmp(type, "end")) return 0;
    if (!strcmp(type, "int")) {
        if (null_ok && empty)
            zu_die(0, "ZU_ParseConfigValue: Cannot set ZU_CONFIGURE_NULL_OK for ZU_CONFIGURE_INT value for %s.\n", name);
        if (value == nullptr) return 0;
        if (exact_values) {
            long whole = 0;
            int exact = ZU_ReadWhole(value, INT_MIN, INT_MAX, &whole);
            if (exact != ZU_READ_OK) {
                zu_register_error(0, "ZU_ParseConfigValue: Unable to parse ZU_CONFIGURE_INT '%s' for %s.\n",
                                  ZU_ShownValue(value).c_str(), name);
                ZU_RefuseNumber("ZU_ParseConfigValue", name, value, exact, INT_MIN, INT_MAX);
                return -1;
            }
            int *p = (int *)field;
            if ((long)*p != whole) mark_changed(spec);
            *p = (int)whole;
            return 0;
        }
        char *end = nullptr;
        errno = 0;
        long l = strtol(value, &end, 0);
        if (end != value && *end != '\0') {
            zu_register_error(0, "ZU_ParseConfigValue: Unable to parse ZU_CONFIGURE_INT '%s' for %s.\n",
                              ZU_ShownValue(value).c_str(), name);
            return -1;
        }
        if (end == value) l = 0;
        if (errno == ERANGE || l < INT_MIN || l > INT_MAX) {
            // What stays of a value cut to 32 bits is a number nobody wrote:
            // such a value is no int the row can take.
            zu_register_error(0, "ZU_ParseConfigValue: Unable to parse ZU_CONFIGURE_INT '%s' for %s.\n",
                              ZU_ShownValue(value).c_str(), name);
            return -1;
        }
        int *p = (int *)field;
        if ((long)*p != l) mark_changed(spec);
        *p = (int)(unsigned int)(unsigned long)l;
        return 0;
    }
    if (!strcmp(type, "string") || !strcmp(type, "uid")) {
        if (value == nullptr && !null_ok) {
            zu_register_error(0, "ZU_ParseConfigValue: Cannot set NULL value if not ZU_CONFIGURE_NULL_OK for %s.\n",
                              name);
            return -1;
        }
        char *copy = nullptr;
        if (value) {
            copy = strdup(value);
            if (copy == nullptr) {
                zu_register_error(1, "ZU_ParseConfigValue: strdup() error for %s.\n", name);
                return -1;
            }
        }
        char **p = (char **)field;
        if (ZU_Strcmp(*p, copy) != 0) mark_changed(spec);
        free(*p);
        *p = copy;
        return 0;
    }
    if (!strcmp(type, "ptr")) {
        if (value == nullptr && !null_ok) {
            zu_register_error(0, "ZU_ParseConfigValue: Cannot set NULL value if not ZU_CONFIGURE_NULL_OK for %s.\n",
                              name);
            return -1;
        }
        char **p = (char **)field;
        if (*p != value) mark_changed(spec);
        *p = value;
        return 0;
    }
    return 3;
}

// ---------------------------------------------------------------- names

int ZU_SetName(std::string name, std::string class_name, void *obj)
{
    if (ZU_NamesArr.contains(name)) return -1;
    char key[32];
    snprintf(key, sizeof(key), "%lu", (unsigned long)obj);
    if (ZU_ObjectsArr.contains(key)) return -1;
    // Entries live until the process ends; the names map owns them then, so
    // that leak checkers see them released at exit.
    if (!ZU_NamesArr.freeElementV) ZU_NamesArr.freeElementV = [](void *p) { delete (ZU_Name *)p; };
    ZU_Name *entry = new ZU_Name();
    entry->name = name;
    entry->class_name = class_name;
    entry->obj = obj;
    ZU_NamesArr.set(name, entry);
    ZU_ObjectsArr.set(key, entry);
    return 0;
}

void *ZU_GetObject(std::string name, std::string *class_name)
{
    if (!ZU_NamesArr.contains(name)) return nullptr;
    ZU_Name *entry = ZU_NamesArr.get(name);
    if (entry == nullptr) return nullptr;
    if (class_name) *class_name = entry->class_name;
    return entry->obj;
}

const char *ZU_GetName(void *object, std::string *class_name)
{
    static const char empty[1] = {0};
    char key[32];
    snprintf(key, sizeof(key), "%lu", (unsigned long)object);
    if (!ZU_ObjectsArr.contains(key)) return nullptr;
    ZU_Name *entry = ZU_ObjectsArr.get(key);
    if (entry == nullptr) return empty;
    if (class_name) *class_name = entry->class_name;
    return entry->name.c_str();
}
