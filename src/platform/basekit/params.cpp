// Parameter sets: a tree of string, list and array nodes, its text form,
// and the files that hold it.
//
// Text form, one entry per line:
//     key value words     a string: the rest of the line, leading and
//                         trailing white space dropped, inner white space
//                         (tabs too) kept; a key alone has the value ""
//     key &Tbl{           a list, one item per line up to a line "}"; an item
//                         line that is exactly "&Tbl{" or "&Arr{" opens a
//                         nested list or array without a key
//     key &Arr{           an array of entries up to a line "}"
// Key and value (or opener) are separated by any run of blanks and tabs.
// Blank lines are skipped. An unescaped '#' starts a comment that runs to the
// end of the line. Escapes, valid in keys, values and items alike:
//     \\  a backslash           \#  a '#'
//     \&  a '&'                 \{  \}  a brace
//     \ followed by a blank, tab, CR, VT or FF: that character, never
//         trimmed and never a separator
//     \n  a newline             \e  nothing at all (an empty key or item)
// A backslash before any other character is kept as it is, so "a\d" reads
// as "a\d". Only the unescaped texts "}", "&Tbl{" and "&Arr{" are syntax;
// "\}" and "\&Tbl{" are plain text.
//
// The parser keeps an explicit stack of open blocks; nodes are linked into
// their parent as soon as they are opened, so freeing the root frees
// everything on a syntax error. Copying, freeing and rendering keep explicit
// stacks too: a set nested a hundred thousand levels deep costs memory in
// proportion, never the thread's stack.

#include "basekit.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kTbl[] = "&Tbl{";
const char kArr[] = "&Arr{";

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

char *copy_text(const char *text, size_t len)
{
    char *s = static_cast<char *>(malloc(len + 1));
    if (s == nullptr) return nullptr;
    memcpy(s, text, len);
    s[len] = '\0';
    return s;
}

char *copy_text(const std::string &text)
{
    return copy_text(text.data(), text.size());
}

// Frees one node and its own storage, not the nodes it holds.
void free_shell(ParamSet *set)
{
    switch (set->kind) {
    case PARAM_STRING:
        free(set->value.string);
        break;
    case PARAM_LIST:
        list_free(set->value.list, nullptr);
        break;
    case PARAM_ASSOC:
        assoc_free(set->value.assoc, nullptr);
        break;
    default:
        break;
    }
    free(set);
}

// Room for n more nodes, growing geometrically so that many small
// additions stay linear.
void make_room(std::vector<ParamSet *> &stack, long n)
{
    size_t need = stack.size() + static_cast<size_t>(n);
    if (need > stack.capacity()) stack.reserve(std::max(need, 2 * stack.capacity()));
}

// The fallback of param_free when its stack cannot grow.
void free_recursive(ParamSet *set)
{
    if (set == nullptr) return;
    if (set->kind == PARAM_LIST) {
        long n = list_count(set->value.list);
        for (long i = 0; i < n; i++) free_recursive(static_cast<ParamSet *>(list_get(set->value.list, i)));
    } else if (set->kind == PARAM_ASSOC) {
        assoc_free(set->value.assoc, [](void *node) { free_recursive(static_cast<ParamSet *>(node)); });
        set->value.assoc = nullptr;
    }
    free_shell(set);
}

// A copy of a string node, or an empty list or array of the node's kind.
ParamSet *dup_shell(const ParamSet *set)
{
    if (set == nullptr) return nullptr;
    if (set->kind == PARAM_STRING) return param_new_string(set->value.string ? set->value.string : "");
    return param_new(set->kind);
}

// Stores node under key, freeing what it replaces. The node is not taken
// over when this fails.
bool assoc_store(ParamSet *set, const char *key, ParamSet *node)
{
    // assoc_set has no failure result of its own: a node is never null, so
    // a null answer is a new key (the count grew) or a failed store (it did
    // not, and the array holds what it held before).
    long before = assoc_count(set->value.assoc);
    ParamSet *old = static_cast<ParamSet *>(assoc_set(set->value.assoc, key, node));
    if (old == nullptr) return assoc_count(set->value.assoc) == before + 1;
    if (old != node) param_free(old);
    return true;
}

// ---------------------------------------------------------------- parsing

// One character of a line after escapes were resolved. Escaped characters
// are never syntax. The empty escape leaves {'\0', true}: it holds a place
// (a line "\e" is not blank) but contributes no character.
struct Ch {
    char c;
    bool escaped;
};

using Line = std::vector<Ch>;

void lex_line(const char *p, const char *end, Line &out)
{
    out.clear();
    while (p < end) {
        char c = *p;
        if (c == '#') break;
        if (c != '\\' || p + 1 >= end) {
            out.push_back({c, c == '\\'});
            p++;
            continue;
        }
        char n = p[1];
        switch (n) {
        case '\\': case '#': case '&': case '{': case '}':
        case ' ': case '\t': case '\r': case '\v': case '\f':
            out.push_back({n, true});
            p += 2;
            break;
        case 'n':
            out.push_back({'\n', true});
            p += 2;
            break;
        case 'e':
            out.push_back({'\0', true});
            p += 2;
            break;
        default:
            // Kept as written; the next character is read on its own.
            out.push_back({'\\', true});
            p++;
            break;
        }
    }
}

bool unescaped_blank(const Ch &ch)
{
    return !ch.escaped && is_blank(ch.c);
}

// True when [b, e) is exactly the unescaped word.
bool is_word(const Line &line, size_t b, size_t e, const char *word)
{
    size_t n = strlen(word);
    if (e - b != n) return false;
    for (size_t i = 0; i < n; i++)
        if (line[b + i].escaped || line[b + i].c != word[i]) return false;
    return true;
}

std::string text_of(const Line &line, size_t b, size_t e)
{
    std::string s;
    s.reserve(e - b);
    for (size_t i = b; i < e; i++)
        if (line[i].c != '\0') s += line[i].c;
    return s;
}

// Opens a nested block for the opener word in [b, e), or returns null with
// *is_opener false when the text is no opener.
ParamSet *opener_node(const Line &line, size_t b, size_t e, bool *is_opener)
{
    *is_opener = true;
    if (is_word(line, b, e, kTbl)) return param_new(PARAM_LIST);
    if (is_word(line, b, e, kArr)) return param_new(PARAM_ASSOC);
    *is_opener = false;
    return nullptr;
}

// 0 with *result set; PARSE_SYNTAX for a text that is no parameter text;
// PARSE_MEMORY when memory ran out on the way, whatever the text.
enum { PARSE_SYNTAX = -1, PARSE_MEMORY = -2 };

// Parses into root, an empty array.
int parse_into(ParamSet *root, const char *text)
{
    std::vector<ParamSet *> stack{root};
    Line line;
    bool ok = true, memory = false;
    const char *p = text;
    while (ok && *p != '\0') {
        const char *end = strchr(p, '\n');
        if (end == nullptr) end = p + strlen(p);
        lex_line(p, end, line);
        p = (*end == '\n') ? end + 1 : end;

        size_t b = 0, e = line.size();
        while (b < e && unescaped_blank(line[b])) b++;
        while (e > b && unescaped_blank(line[e - 1])) e--;
        if (b == e) continue;

        if (is_word(line, b, e, "}")) {
            if (stack.size() == 1) {
                ok = false;
            } else {
                stack.pop_back();
            }
            continue;
        }

        ParamSet *top = stack.back();
        if (top->kind == PARAM_LIST) {
            bool is_opener;
            ParamSet *node = opener_node(line, b, e, &is_opener);
            if (!is_opener) node = param_new_string(text_of(line, b, e).c_str());
            if (node == nullptr || list_push(top->value.list, node) < 0) {
                param_free(node);
                ok = false;
                memory = true;
                continue;
            }
            if (is_opener) stack.push_back(node);
            continue;
        }

        size_t k = b;
        while (k < e && !unescaped_blank(line[k])) k++;
        std::string key = text_of(line, b, k);
        size_t v = k;
        while (v < e && unescaped_blank(line[v])) v++;
        bool is_opener;
        ParamSet *node = opener_node(line, v, e, &is_opener);
        if (!is_opener) node = param_new_string(text_of(line, v, e).c_str());
        if (node == nullptr || !assoc_store(top, key.c_str(), node)) {
            param_free(node);
            ok = false;
            memory = true;
            continue;
        }
        if (is_opener) stack.push_back(node);
    }
    if (!ok || stack.size() != 1) return memory ? PARSE_MEMORY : PARSE_SYNTAX;
    return 0;
}

int parse(const char *text, ParamSet **result)
{
    ParamSet *root = param_new(PARAM_ASSOC);
    if (root == nullptr) return PARSE_MEMORY;
    // Every node made is linked into the tree at once, so that a failure
    // anywhere, a thrown one too, leaves nothing behind but the tree.
    int rc;
    try {
        rc = parse_into(root, text);
    } catch (const std::bad_alloc &) {
        rc = PARSE_MEMORY;
    }
    if (rc != 0) {
        param_free(root);
        return rc;
    }
    *result = root;
    return 0;
}

// -------------------------------------------------------------- rendering

enum class Field { Key, Value, Item };

bool starts_with(const char *s, const char *prefix)
{
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// Appends text escaped so that the parser reads it back unchanged in the
// given position. An empty value is left to the caller (it writes the key
// alone).
void append_escaped(std::string &out, const char *s, Field field)
{
    size_t len = strlen(s);
    if (len == 0) {
        if (field != Field::Value) out += "\\e";
        return;
    }
    if (strcmp(s, "}") == 0) {
        out += "\\}";
        return;
    }
    size_t first = 0, last = len;  // the unpadded text is [first, last)
    while (first < len && is_blank(s[first])) first++;
    while (last > first && is_blank(s[last - 1])) last--;
    bool opener_like = starts_with(s, kTbl) || starts_with(s, kArr);
    for (size_t i = 0; i < len; i++) {
        char c = s[i];
        if (c == '\\' || c == '#') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (is_blank(c) && (field == Field::Key || i < first || i >= last)) {
            out += '\\';
            out += c;
        } else if (i == 0 && c == '&' && opener_like) {
            out += "\\&";
        } else {
            out += c;
        }
    }
}

// Lines are indented by their depth, up to this many tabs: deeper blocks
// share the last indentation, so the text stays proportional to the set
// however deep it is (the reader ignores leading blanks anyway).
const int kMaxIndent = 32;

void indent_to(std::string &out, size_t depth)
{
    out.append(depth < static_cast<size_t>(kMaxIndent) ? depth : static_cast<size_t>(kMaxIndent), '\t');
}

// One open block while rendering: its entries (keys are null for a list)
// and the next one to write.
struct RenderFrame {
    ItemList *keys;
    ItemList *values;
    long count;
    long next;
    bool owned;  // keys and values were made for this frame
};

void release(RenderFrame &f)
{
    if (!f.owned) return;
    list_free(f.keys, nullptr);
    list_free(f.values, nullptr);
}

bool open_frame(const ParamSet *node, RenderFrame *f)
{
    if (node->kind == PARAM_LIST) {
        *f = {nullptr, node->value.list, list_count(node->value.list), 0, false};
        return true;
    }
    ItemList *keys = assoc_keys(node->value.assoc);
    ItemList *values = assoc_values(node->value.assoc);
    *f = {keys, values, list_count(keys), 0, true};
    if ((keys == nullptr || values == nullptr) && assoc_count(node->value.assoc) != 0) {
        release(*f);
        return false;
    }
    return true;
}

// Renders the entries of a list or array node, the first at the given
// depth.
bool render_block(std::string &out, const ParamSet *top, size_t depth)
{
    std::vector<RenderFrame> stack;
    RenderFrame first;
    if (!open_frame(top, &first)) return false;
    stack.push_back(first);
    bool ok = true;
    while (ok && !stack.empty()) {
        RenderFrame &f = stack.back();
        size_t level = depth + stack.size() - 1;
        if (f.next >= f.count) {
            release(f);
            stack.pop_back();
            if (!stack.empty()) {
                indent_to(out, level - 1);
                out += "}\n";
            }
            continue;
        }
        long i = f.next++;
        const char *key = f.keys != nullptr ? static_cast<const char *>(list_get(f.keys, i)) : nullptr;
        const ParamSet *node = static_cast<const ParamSet *>(list_get(f.values, i));
        if (node == nullptr || (f.keys != nullptr && key == nullptr)) {
            ok = false;
            break;
        }
        indent_to(out, level);
        if (key != nullptr) append_escaped(out, key, Field::Key);
        switch (node->kind) {
        case PARAM_STRING: {
            const char *text = node->value.string != nullptr ? node->value.string : "";
            if (key == nullptr) {
                append_escaped(out, text, Field::Item);
            } else if (text[0] != '\0') {
                out += ' ';
                append_escaped(out, text, Field::Value);
            }
            out += '\n';
            break;
        }
        case PARAM_LIST:
        case PARAM_ASSOC: {
            if (key != nullptr) out += ' ';
            out += node->kind == PARAM_LIST ? "&Tbl{\n" : "&Arr{\n";
            RenderFrame inner;
            if (!open_frame(node, &inner)) {
                ok = false;
                break;
            }
            stack.push_back(inner);  // f is not used past this point
            break;
        }
        default:
            ok = false;
            break;
        }
    }
    for (RenderFrame &f : stack) release(f);
    return ok;
}

// ---------------------------------------------------------------- lookups

// The direct child under key, or null.
ParamSet *child(const ParamSet *set, const char *key)
{
    if (set == nullptr || set->kind != PARAM_ASSOC || key == nullptr) return nullptr;
    return static_cast<ParamSet *>(assoc_get(set->value.assoc, key));
}

// Paths nested deeper than this find nothing: each level is a call of its
// own, and no set written by hand comes near it.
const int kMaxPathNesting = 256;

// Resolves "name{inner}" (and "name{a}{b}"), where inner may itself be a
// path. A key that exists as written always wins over the path reading.
ParamSet *lookup(const ParamSet *set, const std::string &path, int level = 0)
{
    ParamSet *node = child(set, path.c_str());
    if (node != nullptr) return node;
    if (level >= kMaxPathNesting) return nullptr;
    size_t open = path.find('{');
    if (open == std::string::npos || open == 0 || path.back() != '}') return nullptr;
    node = child(set, path.substr(0, open).c_str());
    size_t pos = open;
    while (node != nullptr && pos < path.size()) {
        if (path[pos] != '{') return nullptr;
        // Find the brace that closes this one.
        int depth = 0;
        size_t close = pos;
        for (; close < path.size(); close++) {
            if (path[close] == '{') depth++;
            else if (path[close] == '}' && --depth == 0) break;
        }
        if (close >= path.size()) return nullptr;
        node = lookup(node, path.substr(pos + 1, close - pos - 1), level + 1);
        pos = close + 1;
    }
    return node;
}

ParamSet *find(const ParamSet *set, const char *key)
{
    if (set == nullptr || set->kind != PARAM_ASSOC || key == nullptr) return nullptr;
    try {
        return lookup(set, key);
    } catch (...) {
        return nullptr;
    }
}

// --------------------------------------------------------------- files

// The modification time as decimal epoch seconds, microsecond resolution,
// written without the locale's help.
std::string mtime_text(const struct stat &st)
{
    long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    bool negative = ns < 0;
    unsigned long long us = (negative ? 0ULL - static_cast<unsigned long long>(ns)
                                      : static_cast<unsigned long long>(ns)) / 1000ULL;
    char buf[64];
    snprintf(buf, sizeof buf, "%s%llu.%06llu", negative ? "-" : "", us / 1000000ULL,
             us % 1000000ULL);
    return buf;
}

// 1: read, with the text and the stat data; 0: no such regular file;
// -1: the file exists but could not be read (message queued).
int read_whole_file(const char *path, std::string &text, struct stat &st)
{
    // Not blocking: opening a FIFO for reading would wait for a writer
    // before the check below could turn it away.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return 0;
        log_message(1, "param_read_file: cannot open '%s'.\n", path);
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        log_message(1, "param_read_file: cannot read '%s'.\n", path);
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return 0;
    }
    text.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            log_message(1, "param_read_file: cannot read '%s'.\n", path);
            close(fd);
            return -1;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return 1;
}

// As param_read_path, but 1 (nothing done) when there is no such file.
int read_if_present(const char *path, ParamSet **set)
{
    std::string text;
    struct stat st;
    int got = read_whole_file(path, text, st);
    if (got <= 0) return got == 0 ? 1 : -1;
    // The values are C strings: a NUL byte cannot be in any of them, and
    // reading the file only up to it would quietly drop the rest. Such a
    // file is refused, naming the line and its first word.
    size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        size_t start = text.rfind('\n', nul);
        start = start == std::string::npos ? 0 : start + 1;
        long line = 1 + (long)std::count(text.begin(), text.begin() + (long)start, '\n');
        size_t b = start;
        while (b < nul && is_blank(text[b])) b++;
        size_t e = b;
        while (e < nul && !is_blank(text[e])) e++;
        std::string key = text.substr(b, std::min<size_t>(e - b, 64));
        if (e - b > 64) key += "...";
        if (key.empty())
            log_message(0, "param_read_file: '%s' holds a NUL byte on line %ld; no parameter text can.\n", path,
                        line);
        else
            log_message(0, "param_read_file: '%s' holds a NUL byte on line %ld (key '%s'); no parameter text can.\n",
                        path, line, key.c_str());
        return -1;
    }
    ParamSet *root = nullptr;
    int parsed = parse(text.c_str(), &root);
    if (parsed == PARSE_MEMORY) {
        log_message(1, "param_read_file: out of memory reading '%s'.\n", path);
        return -1;
    }
    if (parsed < 0) {
        log_message(0, "param_read_file: syntax error in '%s'.\n", path);
        return -1;
    }
    ParamSet *stamp = param_new_string(mtime_text(st).c_str());
    if (stamp == nullptr || !assoc_store(root, PARAM_REVISION_TIME_KEY, stamp)) {
        param_free(stamp);
        param_free(root);
        log_message(1, "param_read_file: out of memory reading '%s'.\n", path);
        return -1;
    }
    *set = root;
    return 0;
}

// The directories searched for a bare name.
std::vector<std::string> search_dirs()
{
    std::vector<std::string> dirs;
    const char *env = getenv(PARAM_PATH_ENV);
    if (env != nullptr && env[0] != '\0') {
        std::string all(env);
        size_t start = 0;
        for (;;) {
            size_t colon = all.find(':', start);
            std::string dir = all.substr(start, colon == std::string::npos ? std::string::npos
                                                                            : colon - start);
            // An empty entry is the current directory, as in PATH.
            dirs.push_back(dir.empty() ? "." : dir);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        return dirs;
    }
    dirs.push_back(".");
    const char *root = getenv("QUORVANE");
    if (root != nullptr && root[0] != '\0') dirs.push_back(std::string(root) + "/data/pf");
    return dirs;
}

// The paths param_read_file tries for a name, in order.
std::vector<std::string> file_candidates(const char *name)
{
    std::vector<std::string> candidates;
    if (strchr(name, '/') != nullptr) {
        candidates.push_back(name);
        candidates.push_back(std::string(name) + ".pf");
    } else {
        for (const std::string &dir : search_dirs()) {
            candidates.push_back(dir + "/" + name + ".pf");
            candidates.push_back(dir + "/" + name);
        }
    }
    return candidates;
}

}  // namespace

extern "C" {

ParamSet *param_new(int kind)
{
    ParamSet *set = static_cast<ParamSet *>(calloc(1, sizeof(ParamSet)));
    if (set == nullptr) return nullptr;
    set->kind = kind;
    switch (kind) {
    case PARAM_STRING:
        set->value.string = copy_text("", 0);
        if (set->value.string != nullptr) return set;
        break;
    case PARAM_LIST:
        set->value.list = list_new(0);
        if (set->value.list != nullptr) return set;
        break;
    case PARAM_ASSOC:
        set->value.assoc = assoc_new();
        if (set->value.assoc != nullptr) return set;
        break;
    default:
        break;
    }
    free(set);
    return nullptr;
}

ParamSet *param_new_string(const char *text)
{
    if (text == nullptr) return nullptr;
    char *copy = copy_text(text, strlen(text));
    if (copy == nullptr) return nullptr;
    ParamSet *set = static_cast<ParamSet *>(calloc(1, sizeof(ParamSet)));
    if (set == nullptr) {
        free(copy);
        return nullptr;
    }
    set->kind = PARAM_STRING;
    set->value.string = copy;
    return set;
}

void param_free(ParamSet *set)
{
    if (set == nullptr) return;
    // The children of each node are moved onto a stack of their own before
    // the node goes, so depth costs no recursion.
    std::vector<ParamSet *> stack;
    try {
        stack.push_back(set);
    } catch (...) {
        free_recursive(set);
        return;
    }
    try {
        while (!stack.empty()) {
            // A node leaves the stack only once its children are on it, so
            // whatever is on the stack when memory runs out is whole.
            ParamSet *node = stack.back();
            if (node->kind == PARAM_LIST) {
                long n = list_count(node->value.list);
                make_room(stack, n);
                stack.pop_back();
                for (long i = 0; i < n; i++) {
                    ParamSet *item = static_cast<ParamSet *>(list_get(node->value.list, i));
                    if (item != nullptr) stack.push_back(item);
                }
            } else if (node->kind == PARAM_ASSOC && assoc_count(node->value.assoc) > 0) {
                ItemList *values = assoc_values(node->value.assoc);
                if (values == nullptr) throw std::bad_alloc();
                long n = list_count(values);
                try {
                    make_room(stack, n);
                } catch (...) {
                    list_free(values, nullptr);
                    throw;
                }
                stack.pop_back();
                for (long i = 0; i < n; i++) {
                    ParamSet *item = static_cast<ParamSet *>(list_get(values, i));
                    if (item != nullptr) stack.push_back(item);
                }
                list_free(values, nullptr);
            } else {
                stack.pop_back();
            }
            free_shell(node);
        }
    } catch (...) {
        // Out of memory: what is left goes the recursive way, which needs
        // no allocation.
        for (ParamSet *node : stack) free_recursive(node);
    }
}

ParamSet *param_dup(const ParamSet *set)
{
    if (set == nullptr) return nullptr;
    ParamSet *root = dup_shell(set);
    if (root == nullptr) return nullptr;
    // Pairs of an original node and its copy whose children are still to
    // be copied. Each copy is linked into its parent as soon as it is made,
    // so freeing the root frees everything when a step fails.
    std::vector<std::pair<const ParamSet *, ParamSet *>> todo;
    bool ok = true;
    try {
        todo.emplace_back(set, root);
        while (ok && !todo.empty()) {
            const ParamSet *from = todo.back().first;
            ParamSet *to = todo.back().second;
            todo.pop_back();
            if (from->kind == PARAM_LIST) {
                long n = list_count(from->value.list);
                for (long i = 0; ok && i < n; i++) {
                    const ParamSet *item = static_cast<const ParamSet *>(list_get(from->value.list, i));
                    ParamSet *copy = dup_shell(item);
                    if (copy == nullptr || list_push(to->value.list, copy) < 0) {
                        param_free(copy);
                        ok = false;
                    } else if (copy->kind != PARAM_STRING) {
                        todo.emplace_back(item, copy);
                    }
                }
            } else if (from->kind == PARAM_ASSOC) {
                ItemList *keys = assoc_keys(from->value.assoc);
                ItemList *values = assoc_values(from->value.assoc);
                long n = list_count(keys);
                ok = (keys != nullptr && values != nullptr) || assoc_count(from->value.assoc) == 0;
                for (long i = 0; ok && i < n; i++) {
                    const ParamSet *item = static_cast<const ParamSet *>(list_get(values, i));
                    const char *key = static_cast<const char *>(list_get(keys, i));
                    ParamSet *copy = dup_shell(item);
                    if (copy == nullptr || !assoc_store(to, key, copy)) {
                        param_free(copy);
                        ok = false;
                    } else if (copy->kind != PARAM_STRING) {
                        todo.emplace_back(item, copy);
                    }
                }
                list_free(keys, nullptr);
                list_free(values, nullptr);
            }
        }
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        param_free(root);
        return nullptr;
    }
    return root;
}

int param_set(ParamSet *set, const char *key, ParamSet *node)
{
    if (set == nullptr || set->kind != PARAM_ASSOC || key == nullptr || node == nullptr)
        return -1;
    return assoc_store(set, key, node) ? 0 : -1;
}

int param_parse_text(const char *text, ParamSet **set)
{
    if (set == nullptr) return -1;
    *set = nullptr;
    if (text == nullptr) return -1;
    try {
        return parse(text, set) == 0 ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

int param_get(const ParamSet *set, const char *key, ParamSet **value)
{
    ParamSet *node = find(set, key);
    if (value != nullptr) *value = node;
    return node != nullptr ? node->kind : PARAM_MISSING;
}

char *param_get_string(const ParamSet *set, const char *key)
{
    ParamSet *node = find(set, key);
    return (node != nullptr && node->kind == PARAM_STRING) ? node->value.string : nullptr;
}

int param_get_int(const ParamSet *set, const char *key)
{
    const char *text = param_get_string(set, key);
    return text != nullptr ? static_cast<int>(strtol(text, nullptr, 0)) : 0;
}

double param_get_double(const ParamSet *set, const char *key)
{
    const char *text = param_get_string(set, key);
    char *end = nullptr;
    return text != nullptr ? text_to_double(text, &end) : 0.0;
}

ItemList *param_get_list(const ParamSet *set, const char *key)
{
    ParamSet *node = find(set, key);
    if (node == nullptr || node->kind != PARAM_LIST) return nullptr;
    long n = list_count(node->value.list);
    ItemList *texts = list_new(n);
    if (texts == nullptr) return nullptr;
    for (long i = 0; i < n; i++) {
        ParamSet *item = static_cast<ParamSet *>(list_get(node->value.list, i));
        char *text = (item != nullptr && item->kind == PARAM_STRING) ? item->value.string : nullptr;
        if (list_push(texts, text) < 0) {
            list_free(texts, nullptr);
            return nullptr;
        }
    }
    return texts;
}

AssocArray *param_get_assoc(const ParamSet *set, const char *key)
{
    ParamSet *node = find(set, key);
    if (node == nullptr || node->kind != PARAM_ASSOC) return nullptr;
    AssocArray *texts = assoc_new();
    if (texts == nullptr) return nullptr;
    ItemList *keys = assoc_keys(node->value.assoc);
    ItemList *values = assoc_values(node->value.assoc);
    long n = list_count(keys);
    bool ok = (keys != nullptr && values != nullptr) || assoc_count(node->value.assoc) == 0;
    for (long i = 0; ok && i < n; i++) {
        const char *k = static_cast<const char *>(list_get(keys, i));
        ParamSet *item = static_cast<ParamSet *>(list_get(values, i));
        if (item == nullptr || item->kind != PARAM_STRING) continue;
        long before = assoc_count(texts);
        assoc_set(texts, k, item->value.string);
        ok = assoc_count(texts) == before + 1;
    }
    list_free(keys, nullptr);
    list_free(values, nullptr);
    if (!ok) {
        assoc_free(texts, nullptr);
        return nullptr;
    }
    return texts;
}

ItemList *param_keys(const ParamSet *set)
{
    if (set == nullptr || set->kind != PARAM_ASSOC) return nullptr;
    return assoc_keys(set->value.assoc);
}

char *param_to_text(const ParamSet *set)
{
    if (set == nullptr) return nullptr;
    try {
        std::string out;
        bool ok = true;
        switch (set->kind) {
        case PARAM_STRING:
            append_escaped(out, set->value.string ? set->value.string : "", Field::Item);
            out += '\n';
            break;
        case PARAM_LIST:
            out += "&Tbl{\n";
            ok = render_block(out, set, 1);
            out += "}\n";
            break;
        case PARAM_ASSOC:
            ok = render_block(out, set, 0);
            break;
        default:
            ok = false;
            break;
        }
        return ok ? copy_text(out) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

int param_read_path(const char *path, ParamSet **set)
{
    if (set == nullptr) return -1;
    *set = nullptr;
    if (path == nullptr) return -1;
    try {
        int rc = read_if_present(path, set);
        return rc == 0 ? 0 : -1;
    } catch (const std::bad_alloc &) {
        log_message(1, "param_read_file: out of memory reading '%s'.\n", path);
        return -1;
    } catch (...) {
        return -1;
    }
}

int param_read_file(const char *name, ParamSet **set)
{
    if (set == nullptr) return -1;
    *set = nullptr;
    if (name == nullptr || name[0] == '\0') return -1;
    try {
        for (const std::string &path : file_candidates(name)) {
            int rc = read_if_present(path.c_str(), set);
            if (rc <= 0) return rc;
        }
        return -1;
    } catch (const std::bad_alloc &) {
        log_message(1, "param_read_file: out of memory reading '%s'.\n", name);
        return -1;
    } catch (...) {
        return -1;
    }
}

char *param_file_places(const char *name)
{
    if (name == nullptr || name[0] == '\0') return nullptr;
    try {
        std::string all;
        for (const std::string &path : file_candidates(name)) {
            if (!all.empty()) all += ", ";
            all += path;
        }
        return copy_text(all.c_str(), all.size());
    } catch (...) {
        return nullptr;
    }
}

int param_write_file(const char *path, const ParamSet *set)
{
    if (path == nullptr) {
        log_message(0, "param_write_file: no path given.\n");
        return -1;
    }
    if (set == nullptr) {
        log_message(0, "param_write_file: no set given for '%s'.\n", path);
        return -1;
    }
    char *text = param_to_text(set);
    if (text == nullptr) {
        log_message(1, "param_write_file: cannot render the set for '%s'.\n", path);
        return -1;
    }
    // Written whole or not at all (a refused write leaves the old file),
    // through links, keeping the file's mode, owner and other names.
    char reason[256];
    int rc = file_write_whole(path, text, strlen(text), reason, sizeof reason);
    free(text);
    if (rc != 0) {
        log_message(0, "param_write_file: cannot write '%s' (%s).\n", path, reason);
        return -1;
    }
    return 0;
}

}  // extern "C"
