/*
 * Parses parameter-file text and copies one key's value out again under a new key, as a new text.
 * ZQ_param_parse_text gives the parser a strdup copy, because the parser may write into its input.
 * ZQ_make_param_text uses that parse, asks param_get for the key's kind, and fetches a string,
 * list or assoc value with parse_param. It then builds the entry in a std::string. Once the parse
 * succeeds, every path frees the ParamSet, and every error queues a message with zu_register_error
 * and returns null.
 */
#include "ZQ_ParamText.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "parse_param.h"
#include "zuerror.h"
#include "ZUConfigure.h"

int ZQ_param_parse_text(const char *text, ParamSet **pf)
{
    // The parser may write into what it is given; the caller's text stays
    // as it was.
    char *copy = strdup(text ? text : "");
    // A copy that finds no memory returns -1, the same negative result as a syntax error, so
    // callers treat both alike.
    if (copy == nullptr) return -1;
    int rc = param_parse_text(copy, pf);
    free(copy);
    return rc;
}

char *ZQ_make_param_text(const QString &text, const QString &key, const QString &new_key)
{
    static const char *fn = "ZQ_make_param_text";
    QByteArray t = text.toLocal8Bit(), k = key.toLocal8Bit(), nk = new_key.toLocal8Bit();
    ParamSet *pf = nullptr;
    if (ZQ_param_parse_text(t.constData(), &pf) < 0 || pf == nullptr) {
        zu_register_error(0, "%s: param_parse_text() error.\n", fn);
        return nullptr;
    }
    std::string result;
    char *name = k.data();
    // Only the key's kind is read here; the value is fetched below in the form its kind needs.
    int kind = param_get(pf, name, nullptr);
    bool ok = true;
    switch (kind) {
    case PARAM_STRING: {
        char *value = nullptr;
        if (parse_param(pf, name, PARSE_STRING, 1, &value) < 0 || value == nullptr) {
            ok = false;
            break;
        }
        // A string becomes one line: the new key, a space, the value and a newline. For example,
        // value "5" under new key "y" gives "y 5\n".
        result = std::string(nk.constData()) + " " + value + "\n";
        free(value);
        break;
    }
    case PARAM_LIST:
    case PARAM_ASSOC: {
        ParamSet *node = nullptr;
        if (parse_param(pf, name, kind == PARAM_LIST ? PARSE_LIST_VALUE : PARSE_ASSOC_VALUE, 1, &node) < 0 ||
            node == nullptr) {
            ok = false;
            break;
        }
        char *rendered = param_to_text(node);
        if (rendered == nullptr) {
            ok = false;
            break;
        }
        // A list's text follows the new key just as param_to_text renders it; an array's rendered
        // entries are wrapped here in "&Arr{\n" and "}\n".
        if (kind == PARAM_LIST)
            result = std::string(nk.constData()) + " " + rendered;
        else
            result = std::string(nk.constData()) + " &Arr{\n" + rendered + "}\n";
        free(rendered);
        break;
    }
    case PARAM_MISSING:
        zu_register_error(0, "%s: param_get(%s) error - key not found.\n", fn, ZU_ShownValue(name).c_str());
        param_free(pf);
        return nullptr;
    default:
        zu_register_error(0, "%s: param_get(%s) error.\n", fn, ZU_ShownValue(name).c_str());
        param_free(pf);
        return nullptr;
    }
    param_free(pf);
    if (!ok) {
        zu_register_error(0, "%s: parse_params(%s) error.\n", fn, ZU_ShownValue(name).c_str());
        return nullptr;
    }
    // The result is a strdup copy of the built text, which the caller frees with free.
    return strdup(result.c_str());
}
