// The expression language: compiled once for a table or view, evaluated on
// its rows.
#include <regex.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tabdb_internal.h"

// The handle given to C callers: it owns the compiled expression, and db_expr_free deletes it,
// which in turn frees every node and its compiled pattern.
struct DbExpression {
    std::unique_ptr<tabdb::CompiledExpr> e;
};

namespace tabdb {

// The kinds of tree node; N_MATCH holds a compiled pattern and its one text operand, N_CALL its
// arguments in kids.
enum NodeKind { N_CONST, N_FIELD, N_UNARY, N_BINARY, N_MATCH, N_CALL };
// Operators stored in ExprNode::op and Step::op; the comparison operators OP_EQ to OP_GE are
// contiguous, which the evaluator relies on when it tests for them as a range.
enum Op { OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_EQ, OP_NE, OP_LT, OP_LE, OP_GT, OP_GE, OP_AND, OP_OR, OP_NOT, OP_NEG };
// Built-in functions, found by name in the Compiler's call table.
enum Fn { FN_ABS, FN_SQRT, FN_MIN, FN_MAX, FN_PTIME, FN_STIME };

// The deepest nesting of parentheses, function calls and signs that a
// compiled expression may have. Compiling and evaluating recurse once per
// level (a handful of frames each, far larger under the sanitizers), so the
// limit is kept well below what a thread's stack holds, yet far beyond any
// expression written by hand.
const int kMaxNesting = 100;

// The longest /regular expression/ accepted.
const size_t kMaxPattern = 1000;
// Limits on a pattern's shape, checked before the system compiles it (see
// pattern_cost).
const size_t kMaxPatternSize = 2000;
// Deepest repetition of a repetition allowed, as counted by PatternCost::nesting: "a+++" counts 3.
const int kMaxRepeatNesting = 8;
// Most unbounded repetitions of something that may match the empty text, as counted by
// PatternCost::empty_loops: "(a*)*" counts 1.
const int kMaxEmptyLoops = 4;

// What pattern_cost measures; match refuses a pattern when any of the three passes its limit.
struct PatternCost {
    size_t size = 0;     // roughly the nodes built, saturating past kMaxPatternSize
    int nesting = 0;     // deepest repetition of a repetition ("a**": 2)
    int empty_loops = 0; // unbounded repetitions of what may match nothing
};

// What the system's pattern compiler will make of an extended regular
// expression. It copies the operand of '+' and of a bound {n,m} once per
// repetition, so stacked or nested bounds grow exponentially ("a++++..."
// doubles with every '+'), and each '*', '+' or {n,} applied to something
// that may match the empty text ("a**", "(a|b*)*", "(a*)+") multiplies its
// work: twenty of them take seconds, forty take forever.
PatternCost pattern_cost(const std::string &p)
{
    // Every size saturates at one past the limit, so a sum or product never overflows and any
    // value above kMaxPatternSize still reads as too large.
    const size_t cap = kMaxPatternSize + 1;
    // Saturating product: with cap 2001, mul(1500, 2) finds 1500 > 2001 / 2 and gives 2001 without
    // multiplying; mul(x, 0) gives 0.
    auto mul = [cap](size_t a, size_t b) { return b != 0 && a > cap / b ? cap : std::min(a * b, cap); };
    // One open parenthesis level, the whole pattern being open[0]; the last element is kept apart
    // from the total because '+', '*', '?' and bounds apply only to it.
    struct Group {
        size_t total = 0;      // of the elements before the last one
        size_t last = 0;       // the last element, which a repetition applies to
        int nesting = 0;       // of repetitions, before the last element
        int last_nesting = 0;
        bool branch_empty = true; // the current alternative may match nothing
        bool any_empty = false;   // an earlier alternative may
        bool last_empty = true;
    };
    // A stack of groups, starting with the whole pattern; '(' pushes one and a matching ')' pops
    // it.
    std::vector<Group> open(1);
    PatternCost cost;
    // Adds the last element into the group's running total and current alternative, leaving an
    // empty last element, so a repetition right after '(' or '|' weighs nothing.
    auto fold = [&](Group &g) {
        g.total = std::min(g.total + g.last, cap);
        g.nesting = std::max(g.nesting, g.last_nesting);
        g.branch_empty = g.branch_empty && g.last_empty;
        g.last = 0;
        g.last_nesting = 0;
        g.last_empty = true;
    };
    // Starts a new last element after folding in the previous one: weight is its size, nesting its
    // repetition depth, empty whether it may match nothing.
    auto element = [&](size_t weight, int nesting, bool empty) {
        Group &g = open.back();
        fold(g);
        g.last = weight;
        g.last_nesting = nesting;
        g.last_empty = empty;
    };
    // A repetition of the last element: copies, whether it may now match
    // nothing, and whether it repeats without bound.
    auto repeat = [&](size_t factor, size_t extra, bool may_be_empty, bool unbounded) {
        Group &g = open.back();
        // Only unbounded repetitions ('*', '+', {n,}) of an element that may already match nothing
        // count: in "a**" the first '*' does not, the second does.
        if (unbounded && g.last_empty) cost.empty_loops++;
        // "a+" makes the element weigh 2 (1 * 2 + 0), "a*" also 2 (1 * 1 + 1), and "a{2,5}" weighs
        // 6 (1 * (5 + 1)).
        g.last = std::min(mul(g.last, factor) + extra, cap);
        g.last_empty = g.last_empty || may_be_empty;
        // Each repetition deepens the element by one and records the deepest seen in the whole
        // pattern: "a++" reaches 2.
        cost.nesting = std::max(cost.nesting, ++g.last_nesting);
    };
    for (size_t i = 0; i < p.size(); i++) {
        char c = p[i];
        // An escaped character is one plain element; the skipped character is never examined, and
        // a trailing backslash simply ends the loop.
        if (c == '\\') {
            i++;
            element(1, 0, false);
        } else if (c == '[') {
            // A bracket expression: ']' first (after an optional '^') is a
            // member, and so are the classes [:name:], [=x=] and [.x.].
            size_t j = i + 1;
            // In "[]a]" or "[^]a]" the first ']' is a member, not the end of the bracket.
            if (j < p.size() && p[j] == '^') j++;
            if (j < p.size() && p[j] == ']') j++;
            while (j < p.size() && p[j] != ']') {
                // A class such as [:digit:] runs to its own ":]", so a ']' inside it does not end
                // the bracket; an unclosed one consumes the rest of the pattern.
                if (p[j] == '[' && j + 1 < p.size() && (p[j + 1] == ':' || p[j + 1] == '=' || p[j + 1] == '.')) {
                    size_t end = p.find(std::string(1, p[j + 1]) + "]", j + 2);
                    j = end == std::string::npos ? p.size() : end + 2;
                } else {
                    j++;
                }
            }
            // i lands on the closing ']' (or past the end), and the loop's increment steps over
            // it.
            i = j;
            element(1, 0, false);
        } else if (c == '(') {
            open.emplace_back();
        } else if (c == '|') {
            // A new alternative: the finished one is folded in, whether it may match nothing is
            // remembered, and the next starts as empty again.
            Group &g = open.back();
            fold(g);
            g.any_empty = g.any_empty || g.branch_empty;
            g.branch_empty = true;
        } else if (c == ')' && open.size() > 1) {
            Group g = open.back();
            open.pop_back();
            fold(g);
            // The closed group becomes one element of its parent, weighing at least 1 and able to
            // match nothing when any alternative could; "(a|b*)" is such an element, so "(a|b*)*"
            // counts one empty loop.
            element(std::max<size_t>(g.total, 1), g.nesting, g.any_empty || g.branch_empty);
        } else if (c == '+') {
            repeat(2, 0, false, true);
        } else if (c == '*') {
            repeat(1, 1, true, true);
        } else if (c == '?') {
            repeat(1, 1, true, false);
        } else if (c == '{') {
            // A bound {n}, {n,} or {n,m}; anything else is taken literally.
            size_t j = i + 1, low = 0, high;
            bool digits = false, unbounded = false;
            // Decimal digits of the lower bound, saturating at cap, so "a{99999999999}" neither
            // overflows nor passes.
            for (; j < p.size() && isdigit(static_cast<unsigned char>(p[j])); j++, digits = true)
                low = std::min(low * 10 + static_cast<size_t>(p[j] - '0'), cap);
            // "{n}" repeats exactly n times, so the upper bound defaults to the lower.
            high = low;
            if (j < p.size() && p[j] == ',') {
                j++;
                // "{n,}" has no digit after the comma and repeats without bound; "{n,m}" reads m
                // afresh.
                unbounded = !(j < p.size() && isdigit(static_cast<unsigned char>(p[j])));
                if (!unbounded) high = 0;
                for (; j < p.size() && isdigit(static_cast<unsigned char>(p[j])); j++)
                    high = std::min(high * 10 + static_cast<size_t>(p[j] - '0'), cap);
            }
            // Only a well-formed bound with at least one digit is a repetition: "{,3}" or "{x}"
            // are plain characters.
            if (digits && j < p.size() && p[j] == '}') {
                // The factor is the larger bound plus one, so "a{3,}" weighs 4 and "a{2,5}" weighs
                // 6; a lower bound of 0 lets the element match nothing.
                repeat(std::max(low, high) + 1, 0, low == 0, unbounded);
                i = j;
            } else {
                element(1, 0, false);
            }
        } else {
            element(1, 0, false);
        }
    }
    // Groups still open at the end add their size too, so "((a+)+" is measured like "(a+)+".
    for (Group &g : open) {
        fold(g);
        cost.size = std::min(cost.size + g.total, cap);
    }
    return cost;
}

// A binary node is a left fold: kids[0], then each step k applies
// steps[k-1] with kids[k] to the value so far. A chain such as
// a + b - c * d + ... or a && b && ... is one node, however long, so
// neither evaluation nor destruction recurses once per operator.
struct Step {
    // The operator applied at this step.
    int op;
    // Kept per step because the evaluator needs the static type of the value so far to choose how
    // the next step compares or computes.
    int type; // of the value after this step
};

// A node of the compiled tree; which fields matter depends on kind: constant for N_CONST, field as
// an index into CompiledExpr::fields for N_FIELD, op for N_UNARY, negate and re for N_MATCH, fn
// for N_CALL.
struct ExprNode {
    NodeKind kind = N_CONST;
    // The static type of the node's value, fixed at compile time; evaluation goes by it rather
    // than by the runtime Value's own type.
    int type = DB_TYPE_INTEGER;
    Value constant;
    int field = -1;
    int op = 0;
    int fn = 0;
    bool negate = false;
    // Set only after regcomp succeeds, so the destructor never frees a pattern that was never
    // compiled.
    bool has_re = false;
    regex_t re;
    // Owned children; destroying the root frees the whole tree.
    std::vector<std::unique_ptr<ExprNode>> kids;
    std::vector<Step> steps; // N_BINARY only
    // Frees the system's compiled pattern, which the unique_ptrs do not manage.
    ~ExprNode()
    {
        if (has_re) regfree(&re);
    }
};

// Defined here, where ExprNode is complete, so the unique_ptr to the root can be destroyed.
CompiledExpr::~CompiledExpr() = default;

namespace {

// Boolean and year-day values are held as integers, so they join integer arithmetic and
// comparison: a condition plus 1 is an integer.
bool integral(int t) { return t == DB_TYPE_INTEGER || t == DB_TYPE_BOOLEAN || t == DB_TYPE_YEARDAY; }
// The types accepted by arithmetic, numeric comparison, signs, ! and the logical operators.
bool numeric(int t) { return integral(t) || t == DB_TYPE_REAL || t == DB_TYPE_TIME; }

// Words used in messages; every numeric type is described as "a number".
const char *type_name(int t)
{
    switch (t) {
    case DB_TYPE_STRING: return "a text";
    case DB_TYPE_BOOLEAN: return "a condition";
    case DB_TYPE_ADDRESS: return "an address";
    case DB_TYPE_CURSOR: return "a bundle";
    default: return "a number";
    }
}

// A recursive-descent parser that type-checks as it parses; precedence, lowest first, is ||, &&,
// one comparison or match, + and -, then *, / and %, then unary ! and signs, then primaries. Each
// field met is appended to out_->fields.
class Compiler {
public:
    // text and rel are held by reference, so both must outlive the compiler's run.
    Compiler(const RelRef &rel, const std::string &text, const char *caller, CompiledExpr *out)
        : rel_(rel), s_(text), caller_(caller), out_(out)
    {
    }

    // Parses the whole text; any failure has already been reported and yields null.
    std::unique_ptr<ExprNode> run()
    {
        auto n = parse_or();
        if (!n) return nullptr;
        skip();
        // Leftover text is an error: "a < b < c" stops after "a < b" and reports the unexpected "<
        // c", since comparisons do not chain.
        if (pos_ < s_.size()) return fail("unexpected '" + s_.substr(pos_, 12) + "'");
        return n;
    }

private:
    const RelRef &rel_;
    const std::string &s_;
    const char *caller_;
    CompiledExpr *out_;
    size_t pos_ = 0;
    // Starts at -1 so that the outermost operand is at depth 0.
    int depth_ = -1; // levels of nesting around the current operand

    // Reports with a 1-based position, then gives null so callers can return it directly.
    std::unique_ptr<ExprNode> fail(const std::string &what)
    {
        err(0, "%s: expression '%s': %s at position %zu\n", caller_, s_.c_str(), what.c_str(), pos_ + 1);
        return nullptr;
    }
    // The parser recurses once per level of nesting, so the frames on that
    // path are kept small: messages and the rarer operands are built in
    // functions of their own, never inlined into it.
    __attribute__((noinline)) std::unique_ptr<ExprNode> fail(const char *what) { return fail(std::string(what)); }
    void skip()
    {
        while (pos_ < s_.size() && isspace(static_cast<unsigned char>(s_[pos_]))) pos_++;
    }
    // Consumes tok only when it comes next after blanks.
    bool eat(const char *tok)
    {
        skip();
        size_t n = strlen(tok);
        if (s_.compare(pos_, n, tok) != 0) return false;
        // "=" alone or "<" must not eat the first half of "==", "<=" etc.
        pos_ += n;
        return true;
    }
    // Like eat but leaves pos_ after the blanks and before tok, so callers can read s_[pos_] as
    // the token's first character.
    bool peek(const char *tok)
    {
        skip();
        return s_.compare(pos_, strlen(tok), tok) == 0;
    }

    static std::unique_ptr<ExprNode> node(NodeKind k, int type)
    {
        auto n = std::make_unique<ExprNode>();
        n->kind = k;
        n->type = type;
        return n;
    }

    // Both sides must be numeric; the message names the first side that is not, the left one when
    // neither is.
    std::unique_ptr<ExprNode> logic(std::unique_ptr<ExprNode> a, std::unique_ptr<ExprNode> b, int op)
    {
        if (!numeric(a->type) || !numeric(b->type)) return fail(std::string("&& and || need conditions or numbers, not ") + type_name(numeric(a->type) ? b->type : a->type));
        return chain(std::move(a), std::move(b), op, DB_TYPE_BOOLEAN);
    }

    // a op b, appended to a when a is a chain already: every binary node is
    // a left fold, so ((x op1 y) op2 z) op b folds on in the same node.
    static std::unique_ptr<ExprNode> chain(std::unique_ptr<ExprNode> a, std::unique_ptr<ExprNode> b, int op, int type)
    {
        // A fresh chain starts with a as its first kid and a's type as its starting type.
        if (a->kind != N_BINARY) {
            auto n = node(N_BINARY, a->type);
            n->kids.push_back(std::move(a));
            a = std::move(n);
        }
        a->kids.push_back(std::move(b));
        a->steps.push_back({op, type});
        // op and type describe the last step, so a chain's type is that of its final result.
        a->op = op;
        a->type = type;
        return a;
    }

    // Counts one level of nesting for as long as it lives.
    class Nest {
    public:
        // Raises the parser's depth on construction and lowers it on every way out, the failing
        // returns included.
        explicit Nest(int &depth) : depth_(depth) { depth_++; }
        ~Nest() { depth_--; }
        Nest(const Nest &) = delete;
        Nest &operator=(const Nest &) = delete;

    private:
        int &depth_;
    };

    // Left-associative: "a || b || c" becomes one node with three kids and two OP_OR steps.
    std::unique_ptr<ExprNode> parse_or()
    {
        auto a = parse_and();
        while (a && eat("||")) {
            auto b = parse_and();
            if (!b) return nullptr;
            a = logic(std::move(a), std::move(b), OP_OR);
        }
        return a;
    }
    std::unique_ptr<ExprNode> parse_and()
    {
        auto a = parse_cmp();
        while (a && eat("&&")) {
            auto b = parse_cmp();
            if (!b) return nullptr;
            a = logic(std::move(a), std::move(b), OP_AND);
        }
        return a;
    }
    // At most one comparison per level, each side an additive expression.
    std::unique_ptr<ExprNode> parse_cmp()
    {
        auto a = parse_add();
        if (!a) return nullptr;
        // A pattern match takes the place of a comparison, so in "x =~ /a/ == 1" the "== 1" is
        // left over and reported.
        if (peek("=~") || peek("!~")) return match(std::move(a));
        static const struct {
            const char *tok;
            int op;
        } ops[] = {{"==", OP_EQ}, {"!=", OP_NE}, {"<=", OP_LE}, {">=", OP_GE}, {"<", OP_LT}, {">", OP_GT}};
        // The two-character operators come first in the table, so "<=" is never read as "<"
        // followed by "=".
        for (const auto &o : ops) {
            if (!peek(o.tok)) continue;
            pos_ += strlen(o.tok);
            auto b = parse_add();
            if (!b) return nullptr;
            // Texts compare only with texts and numbers only with numbers.
            bool strs = a->type == DB_TYPE_STRING && b->type == DB_TYPE_STRING;
            if (!strs && !(numeric(a->type) && numeric(b->type)))
                return cannot_compare(a->type, b->type);
            return chain(std::move(a), std::move(b), o.op, DB_TYPE_BOOLEAN);
        }
        // Reached only when no comparison matched, so this '=' stands alone.
        if (peek("=")) return fail("'=' is no operator (use ==)");
        return a;
    }
    // a =~ /re/ or a !~ /re/, from the operator on.
    __attribute__((noinline)) std::unique_ptr<ExprNode> match(std::unique_ptr<ExprNode> a)
    {
        // peek left pos_ on the operator itself, so its first character tells =~ from !~.
        bool neg = s_[pos_] == '!';
        pos_ += 2;
        if (a->type != DB_TYPE_STRING) return fail("=~ and !~ need a text on their left");
        skip();
        if (pos_ >= s_.size() || s_[pos_] != '/') return fail("a /regular expression/ must follow =~");
        std::string pat;
        size_t i = pos_ + 1;
        for (; i < s_.size() && s_[i] != '/'; i++) {
            // Only "\/" is unescaped, into a plain '/'; every other backslash is kept for the
            // pattern compiler.
            if (s_[i] == '\\' && i + 1 < s_.size() && s_[i + 1] == '/') i++;
            pat += s_[i];
        }
        if (i >= s_.size()) return fail("the regular expression has no closing /");
        // The system's pattern compiler recurses over the pattern and
        // slows down sharply with its length; no field needs more.
        if (pat.size() > kMaxPattern) return fail("the regular expression is longer than " + std::to_string(kMaxPattern) + " characters");
        // The shape limits are checked before regcomp ever sees the pattern.
        PatternCost cost = pattern_cost(pat);
        if (cost.size > kMaxPatternSize || cost.nesting > kMaxRepeatNesting || cost.empty_loops > kMaxEmptyLoops)
            return fail("the regular expression /" + pat + "/ repeats too much");
        // Moved past the closing '/' only once the pattern is accepted, so the errors above point
        // at the operator.
        pos_ = i + 1;
        auto n = node(N_MATCH, DB_TYPE_BOOLEAN);
        n->negate = neg;
        // Anchored and grouped so the whole text must match: /ab|c/ matches only "ab" or "c", not
        // "abc".
        std::string anchored = "^(" + pat + ")$";
        // REG_NOSUB because only whether it matched is needed.
        if (regcomp(&n->re, anchored.c_str(), REG_EXTENDED | REG_NOSUB) != 0)
            return fail("bad regular expression /" + pat + "/");
        n->has_re = true;
        n->kids.push_back(std::move(a));
        return n;
    }
    // Kept out of parse_cmp, which lies on the recursive path.
    __attribute__((noinline)) std::unique_ptr<ExprNode> cannot_compare(int ta, int tb)
    {
        return fail(std::string("cannot compare ") + type_name(ta) + " with " + type_name(tb));
    }
    // Types the result of one arithmetic step, then appends it to a's chain.
    std::unique_ptr<ExprNode> arith(std::unique_ptr<ExprNode> a, std::unique_ptr<ExprNode> b, int op)
    {
        if (!numeric(a->type) || !numeric(b->type))
            return fail(std::string("arithmetic needs numbers, not ") + type_name(numeric(a->type) ? b->type : a->type));
        int ta = a->type, tb = b->type, t;
        bool ia = integral(ta), ib = integral(tb);
        switch (op) {
        case OP_ADD:
            // Integer plus integer stays integral; exactly one time operand gives a time (a time
            // plus 3.5 seconds); two times or any other mix give a real.
            t = ia && ib ? DB_TYPE_INTEGER : (ta == DB_TYPE_TIME) != (tb == DB_TYPE_TIME) ? DB_TYPE_TIME : DB_TYPE_REAL;
            break;
        case OP_SUB:
            // A time minus a non-time is a time; a time minus a time, or a number minus a time, is
            // a real.
            t = ia && ib ? DB_TYPE_INTEGER : (ta == DB_TYPE_TIME && tb != DB_TYPE_TIME) ? DB_TYPE_TIME : DB_TYPE_REAL;
            break;
        // Division is always real: 7 / 2 gives 3.5.
        case OP_DIV: t = DB_TYPE_REAL; break;
        // Multiplication and remainder stay integral when both sides are.
        default: t = ia && ib ? DB_TYPE_INTEGER : DB_TYPE_REAL; break;
        }
        return chain(std::move(a), std::move(b), op, t);
    }
    std::unique_ptr<ExprNode> parse_add()
    {
        auto a = parse_mul();
        while (a) {
            int op;
            if (peek("+")) op = OP_ADD;
            else if (peek("-")) op = OP_SUB;
            else break;
            // peek left pos_ on the one-character operator.
            pos_++;
            auto b = parse_mul();
            if (!b) return nullptr;
            a = arith(std::move(a), std::move(b), op);
        }
        return a;
    }
    std::unique_ptr<ExprNode> parse_mul()
    {
        auto a = parse_unary();
        while (a) {
            int op;
            if (peek("*")) op = OP_MUL;
            else if (peek("/")) op = OP_DIV;
            else if (peek("%")) op = OP_MOD;
            else break;
            pos_++;
            auto b = parse_unary();
            if (!b) return nullptr;
            a = arith(std::move(a), std::move(b), op);
        }
        return a;
    }
    // Unary operators bind tighter than * and nest by recursion, so "--x" is two N_UNARY levels.
    std::unique_ptr<ExprNode> parse_unary()
    {
        // Every level of parentheses, arguments or signs passes through here.
        Nest nest(depth_);
        // A depth above kMaxNesting fails here, before any deeper recursion.
        if (depth_ > kMaxNesting) return fail("expression nested too deeply");
        // A '!' that begins != or !~ is no negation; in this position it reaches parse_primary and
        // is reported as unexpected.
        if (peek("!") && !peek("!=") && !peek("!~")) {
            pos_++;
            auto a = parse_unary();
            if (!a) return nullptr;
            if (!numeric(a->type)) return fail("! needs a condition or a number");
            // ! gives a condition: 1 for a zero operand, 0 otherwise.
            auto n = node(N_UNARY, DB_TYPE_BOOLEAN);
            n->op = OP_NOT;
            n->kids.push_back(std::move(a));
            return n;
        }
        if (peek("-") || peek("+")) {
            bool neg = s_[pos_] == '-';
            pos_++;
            auto a = parse_unary();
            if (!a) return nullptr;
            if (!numeric(a->type)) return fail("a sign needs a number");
            // A '+' sign adds no node: the operand comes back as it is, with its type.
            if (!neg) return a;
            // Negation keeps integral values integral and makes any other number real, so a
            // negated time is a real.
            auto n = node(N_UNARY, integral(a->type) ? DB_TYPE_INTEGER : DB_TYPE_REAL);
            n->op = OP_NEG;
            n->kids.push_back(std::move(a));
            return n;
        }
        return parse_primary();
    }
    std::unique_ptr<ExprNode> parse_primary()
    {
        skip();
        if (pos_ >= s_.size()) return fail("the expression ends too early");
        char c = s_[pos_];
        if (c == '(') {
            pos_++;
            // Parentheses restart at the lowest precedence; their depth was already counted by the
            // parse_unary that led here.
            auto a = parse_or();
            if (!a) return nullptr;
            if (!eat(")")) return fail("')' expected");
            return a;
        }
        // ".5" starts a number just as "5" does.
        if (isdigit(static_cast<unsigned char>(c)) || (c == '.' && pos_ + 1 < s_.size() && isdigit(static_cast<unsigned char>(s_[pos_ + 1]))))
            return number();
        if (c == '"' || c == '\'') return quoted(c);
        if (isalpha(static_cast<unsigned char>(c)) || c == '_') return word();
        return unexpected(c);
    }
    // Integers are read with strtol; a number followed by '.', 'e' or 'E', or one too large for a
    // long, is read again as a real: "12" is an integer, "12.0" and "1e3" are reals, and
    // 99999999999999999999 becomes a real.
    __attribute__((noinline)) std::unique_ptr<ExprNode> number()
    {
        const char *start = s_.c_str() + pos_;
        char *end = nullptr;
        errno = 0;
        long li = strtol(start, &end, 10);
        bool is_int = *end != '.' && *end != 'e' && *end != 'E' && errno == 0;
        auto n = node(N_CONST, is_int ? DB_TYPE_INTEGER : DB_TYPE_REAL);
        if (is_int) {
            n->constant.i = li;
        } else {
            n->constant.d = text_to_double(start, &end);
            // Infinite values such as 1e999 are refused.
            if (!std::isfinite(n->constant.d)) return fail("number out of range");
        }
        n->constant.type = n->type;
        // Continues after whatever the conversion consumed.
        pos_ = static_cast<size_t>(end - s_.c_str());
        return n;
    }
    // Either quote may open a text and the same one closes it; a backslash takes the next
    // character as it is, so 'it\'s' gives it's.
    __attribute__((noinline)) std::unique_ptr<ExprNode> quoted(char c)
    {
        std::string text;
        size_t i = pos_ + 1;
        for (; i < s_.size() && s_[i] != c; i++) {
            if (s_[i] == '\\' && i + 1 < s_.size()) i++;
            text += s_[i];
        }
        if (i >= s_.size()) return fail("the text has no closing quote");
        pos_ = i + 1;
        auto n = node(N_CONST, DB_TYPE_STRING);
        n->constant.type = DB_TYPE_STRING;
        n->constant.s = text;
        return n;
    }
    // A field or a function call.
    __attribute__((noinline)) std::unique_ptr<ExprNode> word()
    {
        // Names may contain letters, digits, '_' and '.'.
        size_t i = pos_;
        while (i < s_.size() && (isalnum(static_cast<unsigned char>(s_[i])) || s_[i] == '_' || s_[i] == '.')) i++;
        std::string id = s_.substr(pos_, i - pos_);
        pos_ = i;
        // A name followed by '(', blanks allowed between, is a function call.
        if (peek("(")) return call(id);
        return field(id);
    }
    __attribute__((noinline)) std::unique_ptr<ExprNode> unexpected(char c)
    {
        return fail(std::string("unexpected '") + c + "'");
    }
    // Resolves the name in the relation compiled for; bundles and address fields are refused.
    std::unique_ptr<ExprNode> field(const std::string &id)
    {
        FieldRef f;
        if (!field_resolve(rel_, id, &f)) return fail("no field " + id + " in " + relation_name(rel_));
        if (f.bundle || f.def->type == F_ADDRESS) return fail("field " + id + " cannot be used in expressions");
        auto n = node(N_FIELD, field_value_type(*f.def));
        // Each occurrence gets its own entry, so a field used twice takes two indices; field_names
        // keeps the same order for expr_bind.
        n->field = static_cast<int>(out_->fields.size());
        out_->fields.push_back(f);
        out_->field_names.push_back(id);
        return n;
    }
    // Finds the function by name, parses its comma-separated arguments as full expressions, then
    // checks their count and fixes the result type.
    std::unique_ptr<ExprNode> call(const std::string &id)
    {
        static const struct {
            const char *name;
            int fn, min, max;
        } fns[] = {{"abs", FN_ABS, 1, 1},   {"sqrt", FN_SQRT, 1, 1},   {"min", FN_MIN, 1, 64},
                   {"max", FN_MAX, 1, 64}, {"ptime", FN_PTIME, 2, 2}, {"stime", FN_STIME, 2, 2}};
        int which = -1;
        for (size_t k = 0; k < sizeof fns / sizeof fns[0]; k++)
            if (id == fns[k].name) which = static_cast<int>(k);
        if (which < 0) return fail("no function " + id);
        // peek in word left pos_ on the '('.
        pos_++; // '('
        auto n = node(N_CALL, DB_TYPE_REAL);
        n->fn = fns[which].fn;
        // An empty list "f()" gives no kids and then fails the count check.
        if (!peek(")")) {
            do {
                auto a = parse_or();
                if (!a) return nullptr;
                if (!numeric(a->type)) return fail(id + " needs numbers");
                n->kids.push_back(std::move(a));
            } while (eat(","));
        }
        if (!eat(")")) return fail("')' expected after the arguments of " + id);
        int na = static_cast<int>(n->kids.size());
        // min and max take 1 to 64 arguments, abs and sqrt exactly 1, ptime and stime exactly 2.
        if (na < fns[which].min || na > fns[which].max) return fail("wrong number of arguments for " + id);
        bool all_int = true, all_time = true;
        for (auto &k : n->kids) {
            all_int = all_int && integral(k->type);
            all_time = all_time && k->type == DB_TYPE_TIME;
        }
        // abs stays integral for an integral argument; sqrt, ptime and stime keep the real type
        // the node was made with.
        if (n->fn == FN_ABS) n->type = all_int ? DB_TYPE_INTEGER : DB_TYPE_REAL;
        // min and max of integers are integers, of times a time, and of any mix a real: min(1,
        // 2.5) is real.
        if (n->fn == FN_MIN || n->fn == FN_MAX) n->type = all_int ? DB_TYPE_INTEGER : all_time ? DB_TYPE_TIME : DB_TYPE_REAL;
        return n;
    }
};

// Evaluates a compiled tree for one record; fields maps each N_FIELD index to the field as found
// in rel, which may be another relation of the same layout.
struct Evaluator {
    const CompiledExpr &e;
    const RelRef &rel;
    long record;
    const std::vector<FieldRef> &fields;
    const char *caller;

    bool fail(const char *what)
    {
        err(0, "%s: expression '%s': %s\n", caller, e.text.c_str(), what);
        return false;
    }

    // Fills v with the node's value; false after a reported error such as an unreadable cell,
    // overflow or division by zero.
    bool eval(const ExprNode &n, Value *v)
    {
        switch (n.kind) {
        case N_CONST:
            *v = n.constant;
            return true;
        case N_FIELD:
            if (!read_cell_value(rel, record, fields[static_cast<size_t>(n.field)], v, caller)) return false;
            // The value is retyped to the type fixed at compile time.
            v->type = n.type;
            return true;
        case N_MATCH: {
            Value a;
            if (!eval(*n.kids[0], &a)) return false;
            // The operand's text must match whole, as the pattern was anchored when compiled.
            bool m = regexec(&n.re, a.s.c_str(), 0, nullptr, 0) == 0;
            *v = Value();
            v->type = DB_TYPE_BOOLEAN;
            // negate turns a match into 0 for !~.
            v->i = m != n.negate;
            return true;
        }
        case N_UNARY: {
            Value a;
            if (!eval(*n.kids[0], &a)) return false;
            *v = Value();
            v->type = n.type;
            if (n.op == OP_NOT) v->i = a.num() == 0;
            else if (n.type == DB_TYPE_INTEGER) {
                // Negating the smallest long would overflow, so it fails instead.
                if (a.i == LONG_MIN) return fail("integer overflow");
                v->i = -a.i;
            } else v->d = -a.num();
            return true;
        }
        case N_BINARY: return binary(n, v);
        case N_CALL: return call(n, v);
        }
        return false;
    }

    // The fold of a chain, one step at a time.
    bool binary(const ExprNode &n, Value *v)
    {
        // The first kid seeds the accumulator; each step then combines it with the next kid.
        if (!eval(*n.kids[0], v)) return false;
        // Static type of the accumulator, advanced after each step to that step's result type.
        int type = n.kids[0]->type;
        for (size_t k = 1; k < n.kids.size(); k++) {
            const Step &s = n.steps[k - 1];
            if (!step(s, type, *n.kids[k], v)) return false;
            type = s.type;
        }
        return true;
    }

    // acc (of static type ta) op kid, into acc.
    bool step(const Step &s, int ta, const ExprNode &kid, Value *acc)
    {
        // The accumulator is moved out first because *acc is overwritten with the step's result.
        Value a = std::move(*acc), b;
        Value *v = acc;
        // The left side counts as true when its number is nonzero, whatever its numeric type.
        if (s.op == OP_AND || s.op == OP_OR) {
            // The right side is evaluated only when needed.
            bool truth = a.num() != 0;
            *v = Value();
            v->type = DB_TYPE_BOOLEAN;
            // A false left side gives 0 without evaluating the right, so "n != 0 && x / n > 1"
            // never divides by zero.
            if (s.op == OP_AND && !truth) return true;
            if (s.op == OP_OR && truth) {
                v->i = 1;
                return true;
            }
            if (!eval(kid, &b)) return false;
            v->type = DB_TYPE_BOOLEAN;
            // The result is 0 or 1.
            v->i = b.num() != 0;
            return true;
        }
        if (!eval(kid, &b)) return false;
        const int tb = kid.type;
        *v = Value();
        v->type = s.type;
        if (s.op >= OP_EQ && s.op <= OP_GE) {
            int c;
            // Texts compare byte by byte through std::string::compare; two integral operands
            // compare exactly as longs; any real or time makes both compare as doubles.
            if (ta == DB_TYPE_STRING) c = a.s.compare(b.s);
            else if (integral(ta) && integral(tb)) c = a.i < b.i ? -1 : a.i > b.i;
            else c = a.num() < b.num() ? -1 : a.num() > b.num();
            bool r = s.op == OP_EQ ? c == 0 : s.op == OP_NE ? c != 0 : s.op == OP_LT ? c < 0 : s.op == OP_LE ? c <= 0 : s.op == OP_GT ? c > 0 : c >= 0;
            v->i = r;
            return true;
        }
        // Integer arithmetic detects overflow instead of wrapping; OP_DIV never comes here, since
        // division is always typed real.
        if (s.type == DB_TYPE_INTEGER) {
            long r = 0;
            bool over = false;
            switch (s.op) {
            case OP_ADD: over = __builtin_add_overflow(a.i, b.i, &r); break;
            case OP_SUB: over = __builtin_sub_overflow(a.i, b.i, &r); break;
            case OP_MUL: over = __builtin_mul_overflow(a.i, b.i, &r); break;
            case OP_MOD:
                if (b.i == 0) return fail("division by zero");
                // Any integer modulo -1 is 0, and the shortcut keeps LONG_MIN % -1 from
                // overflowing.
                if (b.i == -1) r = 0;
                else r = a.i % b.i;
                break;
            }
            if (over) return fail("integer overflow");
            v->i = r;
            return true;
        }
        // Real and time steps compute in doubles.
        double x = a.num(), y = b.num(), r = 0;
        switch (s.op) {
        case OP_ADD: r = x + y; break;
        case OP_SUB: r = x - y; break;
        case OP_MUL: r = x * y; break;
        case OP_DIV:
            if (y == 0) return fail("division by zero");
            r = x / y;
            break;
        case OP_MOD:
            if (y == 0) return fail("division by zero");
            // fmod keeps the sign of the dividend: fmod(-7, 2) is -1.
            r = std::fmod(x, y);
            break;
        }
        // An infinite result, such as 1e308 * 10, is an error rather than a value.
        if (!std::isfinite(r)) return fail("the result is out of range");
        v->d = r;
        return true;
    }

    bool call(const ExprNode &n, Value *v)
    {
        // Every argument is evaluated before the function runs, with no short cut.
        std::vector<Value> args(n.kids.size());
        for (size_t k = 0; k < n.kids.size(); k++)
            if (!eval(*n.kids[k], &args[k])) return false;
        *v = Value();
        v->type = n.type;
        switch (n.fn) {
        case FN_ABS:
            if (n.type == DB_TYPE_INTEGER) {
                if (args[0].i == LONG_MIN) return fail("integer overflow");
                // Guarded just above, so this negation cannot overflow.
                v->i = args[0].i < 0 ? -args[0].i : args[0].i;
            } else v->d = std::fabs(args[0].num());
            return true;
        case FN_SQRT:
            // The square root of a negative number is an error, not NaN.
            if (args[0].num() < 0) return fail("sqrt of a negative number");
            v->d = std::sqrt(args[0].num());
            return true;
        case FN_MIN:
        case FN_MAX: {
            bool mx = n.fn == FN_MAX;
            if (n.type == DB_TYPE_INTEGER) {
                v->i = args[0].i;
                // The loop starts from the first argument and visits it again, which changes
                // nothing.
                for (auto &a : args) v->i = mx ? std::max(v->i, a.i) : std::min(v->i, a.i);
            } else {
                v->d = args[0].num();
                for (auto &a : args) v->d = mx ? std::max(v->d, a.num()) : std::min(v->d, a.num());
            }
            return true;
        }
        case FN_PTIME:
        case FN_STIME: {
            double dist = args[0].num(), depth = args[1].num();
            // travel_time writes the S or P time for the distance and depth straight into the
            // result; when it gives none, the message names both inputs.
            if (!travel_time(n.fn == FN_STIME, dist, depth, &v->d)) {
                char what[160];
                text_format(what, sizeof what, "%s: no travel time for a distance of %g degrees and a depth of %g km",
                         n.fn == FN_STIME ? "stime" : "ptime", dist, depth);
                return fail(what);
            }
            return true;
        }
        }
        return false;
    }
};

// The result converted to the requested kind.
bool convert(const Value &in, int natural, int kind, Value *out, const CompiledExpr &e, const char *caller)
{
    // Kind 0 asks for the expression's own type.
    int want = kind ? kind : natural;
    *out = Value();
    out->type = want;
    // A null is passed on only when the value keeps its own type; a converted value is never null.
    out->null = in.null && want == natural;
    if (want == DB_TYPE_STRING) {
        if (natural == DB_TYPE_STRING) out->s = in.s;
        else {
            // Room for any finite double in "%.5f" (309 digits and the
            // decimals): a time near 1e300 is written whole, never cut.
            char buf[400];
            // Integral values are written whole (a condition as 0 or 1), times with five decimals
            // (1.5 gives "1.50000") and reals with up to 15 significant digits (0.1 gives "0.1").
            if (integral(natural)) snprintf(buf, sizeof buf, "%ld", in.i);
            else if (natural == DB_TYPE_TIME) text_format(buf, sizeof buf, "%.5f", in.d);
            else text_format(buf, sizeof buf, "%.15g", in.d);
            out->s = buf;
        }
        return true;
    }
    // A text never becomes a number; expr_compile already refuses that request, so this only
    // guards evaluation.
    if (natural == DB_TYPE_STRING) {
        err(0, "%s: expression '%s' gives a text, not a number\n", caller, e.text.c_str());
        return false;
    }
    if (integral(want)) {
        if (integral(natural)) out->i = in.i;
        else {
            // Reals are cut toward zero: 2.9 gives 2 and -2.9 gives -2.
            double d = std::trunc(in.d);
            // Values beyond about 9.2e18, and NaN, which fails every comparison, do not fit a long
            // and are refused.
            if (!(std::fabs(d) < 9.2e18)) {
                err(0, "%s: expression '%s': %g does not fit an integer\n", caller, e.text.c_str(), in.d);
                return false;
            }
            out->i = static_cast<long>(d);
        }
        // Any nonzero value becomes the condition 1.
        if (want == DB_TYPE_BOOLEAN) out->i = out->i != 0;
    } else {
        // Integral values widen to double through num.
        out->d = in.num();
    }
    return true;
}

} // namespace

// Compiles text for relation r, reporting errors under caller's name; null after any reported
// error.
std::unique_ptr<CompiledExpr> expr_compile(const RelRef &r, const std::string &text, int kind, const char *caller)
{
    auto e = std::make_unique<CompiledExpr>();
    e->text = text;
    e->kind = kind;
    e->rel = r;
    // The requested kind is checked before parsing; returning here frees e.
    if (kind < 0 || kind > DB_TYPE_STRING) {
        err(0, "%s: result kind %d is not one of 0 to 6\n", caller, kind);
        return nullptr;
    }
    // The compiler fills e->fields while parsing, so e must exist before run.
    Compiler c(r, text, caller, e.get());
    e->root = c.run();
    if (!e->root) return nullptr;
    e->type = e->root->type;
    // A numeric kind cannot be asked of an expression that gives text; the text kind can be asked
    // of any expression.
    if (kind && kind != DB_TYPE_STRING && e->type == DB_TYPE_STRING) {
        err(0, "%s: expression '%s' gives a text, not a number\n", caller, text.c_str());
        return nullptr;
    }
    return e;
}

// Evaluates e for one record of r with fields resolved in r, then converts to the kind requested
// at compile time.
bool expr_eval(const CompiledExpr &e, const RelRef &r, long record, const std::vector<FieldRef> &fields, Value *out,
               const char *caller)
{
    Evaluator ev{e, r, record, fields, caller};
    Value v;
    if (!ev.eval(*e.root, &v)) return false;
    return convert(v, e.type, e.kind, out, e, caller);
}

// Resolves each field the expression uses in another relation r, in the order of e.fields so node
// indices still apply; each must exist there, not be a bundle and have the same field type.
bool expr_bind(const CompiledExpr &e, const RelRef &r, std::vector<FieldRef> *out, const char *caller)
{
    out->assign(e.field_names.size(), FieldRef());
    for (size_t k = 0; k < e.field_names.size(); k++) {
        if (!field_resolve(r, e.field_names[k], &(*out)[k]) || (*out)[k].bundle ||
            (*out)[k].def->type != e.fields[k].def->type) {
            err(0, "%s: expression '%s' does not fit %s (field %s)\n", caller, e.text.c_str(), relation_name(r).c_str(),
                e.field_names[k].c_str());
            return false;
        }
    }
    return true;
}

// True only for an expression that is one bare field asked for in its own type, letting the caller
// read the field directly; *f then points into e.
bool expr_is_field(const CompiledExpr &e, const FieldRef **f)
{
    if (e.root->kind != N_FIELD || e.kind != 0) return false;
    *f = &e.fields[static_cast<size_t>(e.root->field)];
    return true;
}

} // namespace tabdb

using namespace tabdb;

namespace {

// Views are the same only when they are the same view; tables only when both the database and the
// table match.
bool same_relation(const RelRef &a, const RelRef &b)
{
    if (a.is_view() || b.is_view()) return a.view == b.view;
    return a.db == b.db && a.table == b.table;
}

} // namespace

extern "C" {

// Returns the result's type code (the requested kind, or the expression's own type for kind 0), or
// DB_INVALID; on success *expression owns the compiled form until db_expr_free. *expression is
// cleared before compiling, so a failure leaves no stale handle.
int db_expr_compile(DbCursor c, const char *text, DbExpression **expression, int kind)
try {
    const char *me = "db_expr_compile";
    if (!text || !expression) {
        err(0, "%s: no expression text or no address for the expression\n", me);
        return static_cast<int>(DB_INVALID);
    }
    *expression = nullptr;
    std::shared_ptr<Database> db = db_of(c, me);
    RelRef rel;
    if (!db || !relation_of(db, c, &rel, me)) return static_cast<int>(DB_INVALID);
    std::unique_ptr<CompiledExpr> e = expr_compile(rel, text, kind, me);
    if (!e) return static_cast<int>(DB_INVALID);
    int code = kind ? kind : e->type;
    *expression = new DbExpression{std::move(e)};
    return code;
} catch (const std::bad_alloc &) {
    // Out of memory is caught here so that no exception crosses into C callers.
    log_message(1, "db_expr_compile: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

// Evaluates a compiled expression on the cursor's record. result must point to a char * for a
// text, a double for a real or time, and a long for every other type; the returned type code says
// which was written.
int db_expr_eval(DbCursor c, DbExpression *expression, int flags, void *result)
try {
    const char *me = "db_expr_eval";
    if (!expression || !expression->e || !result) {
        err(0, "%s: no expression or no result address\n", me);
        return static_cast<int>(DB_INVALID);
    }
    if (flags != 0) {
        err(0, "%s: flags must be 0\n", me);
        return static_cast<int>(DB_INVALID);
    }
    const CompiledExpr &e = *expression->e;
    std::shared_ptr<Database> db = db_of(c, me);
    RelRef rel;
    if (!db || !relation_of(db, c, &rel, me)) return static_cast<int>(DB_INVALID);
    std::vector<FieldRef> bound;
    const std::vector<FieldRef> *fields = &e.fields;
    // An expression used on another relation has its fields looked up there, for this call only.
    if (!same_relation(rel, e.rel)) {
        // Compiled for another table of the same layout (another database).
        if (!expr_bind(e, rel, &bound, me)) return static_cast<int>(DB_INVALID);
        fields = &bound;
    }
    std::vector<int> tables;
    relation_tables(rel, &tables);
    Value v;
    bool ok = false;
    // At most two passes; the second, with pass > 0 given to acquire, runs only after the first
    // failed on a particular record.
    for (int pass = 0; pass < 2 && !ok; pass++) {
        TableLocks locks;
        if (!locks.acquire(db.get(), tables, pass > 0, me, c.record >= 0)) return static_cast<int>(DB_INVALID);
        // Messages queued from here on belong to this pass.
        long mark = log_queue_mark();
        // On a first failure for a particular record, the messages of that pass are dropped so
        // only the retry's outcome is reported; any other failure returns at once.
        ok = expr_eval(e, rel, c.record, *fields, &v, me);
        // A row that another process just appended is looked for once more.
        if (!ok && pass == 0 && c.record >= 0) log_flush_to_queue_mark(mark);
        else if (!ok) return static_cast<int>(DB_INVALID);
    }
    if (!ok) return static_cast<int>(DB_INVALID);
    switch (v.type) {
    case DB_TYPE_STRING: {
        // The text is copied into memory from malloc, which the caller then owns and releases with
        // free.
        char *s = static_cast<char *>(malloc(v.s.size() + 1));
        if (!s) {
            err(1, "%s: cannot allocate the text result\n", me);
            return static_cast<int>(DB_INVALID);
        }
        memcpy(s, v.s.c_str(), v.s.size() + 1);
        *static_cast<char **>(result) = s;
        break;
    }
    case DB_TYPE_REAL:
    case DB_TYPE_TIME: *static_cast<double *>(result) = v.d; break;
    default: *static_cast<long *>(result) = v.i; break;
    }
    // The type of the converted value, telling the caller what was written through result.
    return v.type;
} catch (const std::bad_alloc &) {
    log_message(1, "db_expr_eval: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

// Compiles text with kind 0, evaluates it once and frees the compiled form; a text result already
// copied out stays the caller's.
int db_expr_eval_text(DbCursor c, const char *text, int flags, void *result)
try {
    DbExpression *e = nullptr;
    // A negative return marks a failed compile.
    if (db_expr_compile(c, text, &e, 0) < 0) return static_cast<int>(DB_INVALID);
    int r = db_expr_eval(c, e, flags, result);
    db_expr_free(e);
    return r;
} catch (const std::bad_alloc &) {
    log_message(1, "db_expr_eval_text: out of memory.\n");
    return static_cast<int>(DB_INVALID);
}

void db_expr_free(DbExpression *expression)
{
    // Deleting a null handle does nothing.
    delete expression;
}

} // extern "C"
