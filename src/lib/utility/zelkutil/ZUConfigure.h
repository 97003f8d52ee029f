// Settings tables and the configuration framework shared by every
// configurable object, plus the object name registry.
#ifndef ZELKUTIL_ZUCONFIGURE_H
#define ZELKUTIL_ZUCONFIGURE_H

#include <stdarg.h>

#include <string>
#include <vector>

#include "Array.h"
#include "Table.h"
#include "basekit.h"
#include "zuerror.h"

#define ZU_CONFIGURE_NULL_OK 0x1
#define ZU_CONFIGURE_NO_DEFAULT 0x8
#define ZU_CONFIGURE_CHANGED 0x10
// A "custom" row that acts rather than holds a value, whose parser checks
// the value and then returns without acting while ZU_TryingOn() (see
// tryValue).
#define ZU_CONFIGURE_TRIES 0x20

typedef void *ZU_ClientData;
struct ZU_ConfigureSpec;

typedef int ZU_OptionParseProc(struct ZU_ConfigureSpec *spec, ZU_ClientData clientData, char *value,
                               char *paramRec, int offset, void *object);
typedef char *ZU_OptionPrintProc(struct ZU_ConfigureSpec *spec, ZU_ClientData clientData,
                                 char *paramRec, int offset, void *object);
typedef int ZU_TypeParserProc(struct ZU_ConfigureSpec *spec, char *value, char *paramRec,
                              void *object);

typedef struct ZU_CustomOption {
    ZU_OptionParseProc *parseProc;
    ZU_OptionPrintProc *printProc;
    ZU_ClientData clientData;
} ZU_CustomOption;

// One row of a settings table. Tables are arrays of rows shared by every
// object of a class; the last row has the type "end". The framework writes
// the ZU_CONFIGURE_CHANGED bit of specFlags, so the change flag of a row is
// shared by all objects that use the table.
typedef struct ZU_ConfigureSpec {
    const char *type;
    const char *name;
    const char *defValue;
    int offset;
    int specFlags;
    ZU_CustomOption *customPtr;
} ZU_ConfigureSpec;

// One registration of a row with the record and object it configures.
class ZUConfigureSpecs {
  public:
    ZU_ConfigureSpec *configureSpec = nullptr;
    char *paramRec = nullptr;
    ZU_TypeParserProc *typeParser = nullptr;
    char *class_name = nullptr;
    void *object_ptr = nullptr;

    ZUConfigureSpecs() = default;
    ZUConfigureSpecs(const ZUConfigureSpecs &) = delete;
    ZUConfigureSpecs &operator=(const ZUConfigureSpecs &) = delete;
    ~ZUConfigureSpecs();
};

// How the value of a setting is kept while a configure is under way, so
// that a refused configure can put it back. Either plain bytes of the
// record (size above 0, at offset, or at the row's own offset when offset
// is -1), or procedures: keep returns a copy, restore puts it back and
// releases it, drop releases it unused. Settings of the built-in types are
// kept without one; settings of added types and "custom" rows that hold a
// value need one (addTypeKeeper, addKeeper). A custom row without one
// acts (a zoom, a layer shown) rather than holds a value, and is not
// undone.
typedef struct ZU_Keeper {
    int offset;
    size_t size;
    void *(*keep)(struct ZU_ConfigureSpec *spec, char *paramRec, void *object);
    void (*restore)(struct ZU_ConfigureSpec *spec, char *paramRec, void *object, void *saved);
    void (*drop)(struct ZU_ConfigureSpec *spec, void *saved);
    // Non-zero for values whose copy costs as much as setting them (a
    // trace's points): kept only when the configure sets other keys too.
    // Their parsers leave them as they were when they refuse them.
    int costly;
} ZU_Keeper;

// Results of the configure operations.
#define ZU_CONFIGURE_OK 0
#define ZU_CONFIGURE_UNKNOWN_KEYS 2
#define ZU_CONFIGURE_ERROR (-1)

class ZUConfigure {
  public:
    ZUConfigure();
    ~ZUConfigure();
    ZUConfigure(const ZUConfigure &) = delete;
    ZUConfigure &operator=(const ZUConfigure &) = delete;

    int addTypeParser(std::string type_name, ZU_TypeParserProc *proc);
    int setConfigureSpecs(ZU_ConfigureSpec *configureSpecs, char *paramRec, const char *class_name,
                          void *object_ptr, int set_defaults);
    int configure(ParamSet *params);
    int configure(char *key1, ...);
    int configure(const char *key1, ...);
    int vconfigure(char *key1, va_list args);

    // The table row registered under key, or nullptr when this object has
    // no setting of that name.
    const ZU_ConfigureSpec *rowOf(const char *key);

    // Whether configure(key, value) would take the value, asked without
    // changing anything: the row's own parser reads the value inside a
    // whole that is then always refused, so that a value is judged by the
    // code that will set it later (a taskbar's action at its definition).
    // Only rows whose value a refused configure puts back are tried (the
    // built-in types, added types and custom rows with a keeper) and
    // custom rows marked ZU_CONFIGURE_TRIES; the parser runs with
    // ZU_TryingOn() set, for those that act to stop before acting. The
    // value of any other custom row is not looked at. ZU_CONFIGURE_OK,
    // ZU_CONFIGURE_UNKNOWN_KEYS (nothing said) or ZU_CONFIGURE_ERROR with
    // the parser's messages queued.
    int tryValue(const char *key, const char *value);

    // The keeper of every row of a type (an added type), or of the table
    // row of one key (registered before): the row keeps it wherever it is
    // registered, in this object or in another that shares the table.
    int addTypeKeeper(std::string type_name, const ZU_Keeper *keeper);
    int addKeeper(std::string key, const ZU_Keeper *keeper);

    // Several configure calls made one: between beginWhole and endWhole
    // every setting is kept before its first change, and endWhole with a
    // result below 0 (a refusal) puts every setting the calls changed
    // back as it was, in reverse order, and clears their change flags.
    // Each configure call is one such whole by itself, and may run
    // inside another: a refused inner whole puts back what it changed,
    // whatever the outer one does; a taken one is undone with the outer
    // one if that is refused. The same holds across objects for this
    // object's own records: what a configure of another object run inside
    // a whole set in them (a taskbar state's action on its owner) is
    // undone with it. keys is how many keys the whole will set:
    // with a single key, costly keepers are not used. endWhole returns the
    // result it was given.
    void beginWhole(long keys = 2);
    int endWhole(int result);

  private:
    Array<std::string, ZUConfigureSpecs *> configure_specs_arr;
    Array<std::string, ZU_TypeParserProc *> type_parsers_arr;

    int configurePf(ZU_ConfigureSpec *specs, ParamSet *params, char *paramRec, int flags);
    int configurePf(ParamSet *params, int flags);
    int configureVarargs(char *key1, va_list args);
    void clearChangedFlags(Table<ZUConfigureSpecs *> &snapshot);
    int applyKept(ZUConfigureSpecs *reg, char *value);

    struct Kept {
        ZUConfigureSpecs *reg;
        ZUConfigure *owner;        // whose row reg is
        const ZU_Keeper *keeper;  // nullptr: a built-in type
        void *saved;               // what keep returned, or a text copy
        unsigned char bytes[sizeof(double)];  // an int, boolean, double or ptr
    };
    Array<std::string, const ZU_Keeper *> type_keepers_arr;
    std::vector<Kept> kept;
    // The wholes under way, innermost last: where each one's copies begin
    // in kept, and whole_keeps as it was outside it.
    struct Whole {
        size_t mark;
        bool keeps_before;
    };
    std::vector<Whole> wholes;
    bool whole_keeps = false;  // a whole under way sets more than one key
    void keepRow(ZUConfigureSpecs *reg);
    void restoreKept(std::vector<Kept> &list);
    static void dropKept(Kept &k);
    // Whether one of this object's own settings lives in record.
    bool holdsRecord(const char *record);
    // The objects with a whole under way on this thread, innermost last;
    // throws std::bad_alloc at a thread's first use without memory.
    static std::vector<ZUConfigure *> &open_wholes();
};

extern "C" {
int ZU_ParseConfigValue(ZU_ConfigureSpec *spec, char *value, char *paramRec, void *object_ptr);
int ZU_ParseBoolean(char *value, int *boolean);
}

// Numbers as a script writes them. A value a script passes is taken as
// the number it is or refused: while a ZU_ExactValues lives on a thread,
// the "int" and "double" rows and the number parsers of custom rows read
// their texts with ZU_ReadWhole and ZU_ReadFinite below, so that 80.0 is
// the int 80, and 2.9, nan, inf, "abc" or "" are refused for an int
// rather than cut or read as 0. Texts read from parameter files (and the
// defaults of the tables) keep the lenient reading, where a text without
// digits reads as 0: a configure from a parameter set, and the defaults
// pass, read leniently inside any scope.
class ZU_ExactValues {
  public:
    explicit ZU_ExactValues(bool exact = true);
    ~ZU_ExactValues();
    ZU_ExactValues(const ZU_ExactValues &) = delete;
    ZU_ExactValues &operator=(const ZU_ExactValues &) = delete;

  private:
    bool saved;
};

// Why a number was refused (the readers' results below 0).
#define ZU_READ_OK 0
#define ZU_READ_NO_NUMBER (-1)     // no number at the start of the text
#define ZU_READ_TEXT_AFTER (-2)    // other characters follow the number
#define ZU_READ_NOT_FINITE (-3)    // nan or an infinity
#define ZU_READ_NOT_WHOLE (-4)     // a fraction where a whole number is needed
#define ZU_READ_OUT_OF_RANGE (-5)  // outside what the setting holds

// While one lives on a thread, parsers are asked only whether they would
// take a value (ZUConfigure::tryValue).
class ZU_Trying {
  public:
    ZU_Trying();
    ~ZU_Trying();
    ZU_Trying(const ZU_Trying &) = delete;
    ZU_Trying &operator=(const ZU_Trying &) = delete;

  private:
    bool saved;
};

extern "C" {
// Non-zero while values are read exactly on this thread.
int ZU_ExactValuesOn(void);
// Non-zero while a value is only tried on this thread: a parser that acts
// returns once it has checked the value.
int ZU_TryingOn(void);
// A finite number that is the whole text (the C locale's form, exponents
// included): ZU_READ_OK and the number, or the reason it is none.
int ZU_ReadFinite(const char *text, double *number);
// A whole number from min to max that is the whole text: an integer
// (decimal, a leading 0 included, or "0x" hexadecimal) or a finite number
// without a fraction ("80.0", "1e+16", "-0.0").
int ZU_ReadWhole(const char *text, long min, long max, long *number);
// The reason of a reader's result as words that follow the value
// ("is not a whole number").
const char *ZU_ReadWhy(int code);
// Queues "who: 'value' for key REASON.\n", with the range for a value
// outside it.
void ZU_RefuseNumber(const char *who, const char *key, const char *value, int code, long min, long max);
}

// ZU_ReadWhy, with the range for a value outside it ("is outside 0 to
// 2147483647").
std::string ZU_ReadWhyIn(int code, long min, long max);

// A value for a message: as it is, or, when long (a script may pass
// megabytes), its first 200 bytes, an ellipsis and its length.
std::string ZU_ShownValue(const char *value);

// Name registry: a unique name and a class name for any object. Entries
// live until the process ends. Not locked: callers serialise.
class ZU_Name {
  public:
    std::string name;
    std::string class_name;
    void *obj = nullptr;
};

// Each unit that includes this header gets a pair of its own; only the
// pair of the unit implementing the three functions below holds entries.
static Array<std::string, ZU_Name *> ZU_NamesArr;
static Array<std::string, ZU_Name *> ZU_ObjectsArr;

int ZU_SetName(std::string name, std::string class_name, void *obj);
void *ZU_GetObject(std::string name, std::string *class_name);
const char *ZU_GetName(void *object, std::string *class_name);

#endif
