// Settings tables and the configuration framework shared by every
// configurable object, plus the object name registry.
#ifndef ZELKUTIL_ZUCONFIGURE_H
#define ZELKUTIL_ZUCONFIGURE_H

#include <stdarg.h>

#include <string>

#include "Array.h"
#include "Table.h"
#include "basekit.h"
#include "zuerror.h"

#define ZU_CONFIGURE_NULL_OK 0x1
#define ZU_CONFIGURE_NO_DEFAULT 0x8
#define ZU_CONFIGURE_CHANGED 0x10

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

  private:
    Array<std::string, ZUConfigureSpecs *> configure_specs_arr;
    Array<std::string, ZU_TypeParserProc *> type_parsers_arr;

    int configurePf(ZU_ConfigureSpec *specs, ParamSet *params, char *paramRec, int flags);
    int configurePf(ParamSet *params, int flags);
    int configureVarargs(char *key1, va_list args);
    void clearChangedFlags(Table<ZUConfigureSpecs *> &snapshot);
};

extern "C" {
int ZU_ParseConfigValue(ZU_ConfigureSpec *spec, char *value, char *paramRec, void *object_ptr);
int ZU_ParseBoolean(char *value, int *boolean);
}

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
