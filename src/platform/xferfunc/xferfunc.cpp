// Instrument responses from stage files and poles-and-zeros files.

#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "basekit.h"
#include "xferfunc.h"

namespace {

typedef std::complex<double> cplx;

// Limits on the counts a file may announce: kMaxRoots for the poles or zeros of one stage,
// kMaxPoints for the points of one table; count_line and read_sacpz refuse larger counts.
const long kMaxRoots = 100000;
const long kMaxPoints = 10000000;

// One factor of a response. A "paz" stage uses a0, poles and zeros. A "fap" or "fap2" stage uses
// freq, amp and phase, with phase in degrees, as table_eval shows.
struct Stage {
    std::string type; // "paz", "fap", "fap2"
    double a0 = 1;
    std::vector<cplx> poles, zeros;
    std::vector<double> freq, amp, phase; // tables
    std::vector<double> errors;           // fap2: four a point
};

// Significant lines with their numbers in the file.
struct Lines {
    // Kept trimmed, with blank and comment lines already dropped; number holds each line's 1-based
    // position in the file, in step with text.
    std::vector<std::string> text;
    std::vector<int> number;
    // Index of the next line to consume; each reader advances it past what it has parsed.
    size_t at = 0;
    bool more() const { return at < text.size(); }
};

// Splits the stream at '\n'. Each line is trimmed of spaces, tabs and carriage returns, so CRLF
// files read the same. Lines that are blank, or whose first non-blank character is '#' or '*', are
// dropped. It fails only on a stream read error; an empty file succeeds with no lines.
bool read_lines(FILE *f, Lines *out, const char *me)
{
    std::string cur;
    int no = 0;
    int c;
    bool any = false;
    while ((c = fgetc(f)) != EOF) {
        any = true;
        if (c != '\n') {
            cur += static_cast<char>(c);
            continue;
        }
        no++;
        size_t a = cur.find_first_not_of(" \t\r");
        if (a != std::string::npos && cur[a] != '#' && cur[a] != '*') {
            size_t b = cur.find_last_not_of(" \t\r");
            out->text.push_back(cur.substr(a, b - a + 1));
            out->number.push_back(no);
        }
        cur.clear();
    }
    if (ferror(f)) {
        log_message(1, "%s: read error.\n", me);
        return false;
    }
    // A last line without a newline still counts, numbered as the line after the last one ended.
    if (!cur.empty()) {
        size_t a = cur.find_first_not_of(" \t\r");
        if (a != std::string::npos && cur[a] != '#' && cur[a] != '*') {
            size_t b = cur.find_last_not_of(" \t\r");
            out->text.push_back(cur.substr(a, b - a + 1));
            out->number.push_back(no + 1);
        }
    }
    (void)any;
    return true;
}

// Up to n numbers of a line; false when fewer than want are there.
bool numbers(const std::string &line, size_t want, std::vector<double> *v)
{
    // Spaces, tabs and commas separate numbers. Reading stops at the first text that is not a
    // number or is not finite, so "1, 2 x 3" yields {1, 2}. Numbers beyond want are kept and
    // ignored by the callers.
    v->clear();
    const char *s = line.c_str();
    while (*s) {
        while (*s == ' ' || *s == '\t' || *s == ',') s++;
        if (!*s) break;
        char *end = nullptr;
        double x = text_to_double(s, &end);
        if (end == s || !std::isfinite(x)) break;
        v->push_back(x);
        s = end;
    }
    return v->size() >= want;
}

// Consumes one count line. The count must be a whole number from 0 to max. At least that many
// lines must follow it, which lets roots and the fap loop index l.text without checking more().
bool count_line(Lines &l, long max, long *n, const char *what, const char *me)
{
    std::vector<double> v;
    if (!l.more()) {
        log_message(0, "%s: the file ends before the number of %s.\n", me, what);
        return false;
    }
    int no = l.number[l.at];
    if (!numbers(l.text[l.at++], 1, &v) || v[0] != std::floor(v[0]) || v[0] < 0 || v[0] > static_cast<double>(max)) {
        log_message(0, "%s: line %d: bad number of %s (a whole number from 0 to %ld).\n", me, no, what, max);
        return false;
    }
    *n = static_cast<long>(v[0]);
    // more() was true before the increment, so at is at most size() and the subtraction cannot
    // wrap.
    if (static_cast<size_t>(*n) > l.text.size() - l.at) {
        log_message(0, "%s: line %d: %ld %s announced, but only %zu lines follow.\n", me, no, *n, what,
                    l.text.size() - l.at);
        return false;
    }
    return true;
}

// Needs count_line's guarantee that n lines remain. Each line must give at least two numbers, the
// real and imaginary parts.
bool roots(Lines &l, long n, std::vector<cplx> *out, const char *what, const char *me)
{
    std::vector<double> v;
    for (long i = 0; i < n; i++) {
        int no = l.number[l.at];
        if (!numbers(l.text[l.at++], 2, &v)) {
            log_message(0, "%s: line %d: expected the real and imaginary parts of a %s.\n", me, no, what);
            return false;
        }
        out->push_back(cplx(v[0], v[1]));
    }
    return true;
}

// Stage file: each stage is a header line "source sequence description type" followed by its body.
// Stages are kept in file order, and resp_eval multiplies them all. Any malformed line fails the
// whole read.
bool read_stages(Lines &l, std::vector<Stage> *stages, const char *me)
{
    std::vector<double> v;
    // Stages by their sequence number: a number given twice is a second
    // epoch (or a second description) of that stage, which would multiply
    // into the first.
    std::vector<std::pair<long, int>> seen;
    while (l.more()) {
        int no = l.number[l.at];
        std::istringstream hs(l.text[l.at++]);
        // Without the classic locale, a global locale with a decimal comma would misread the
        // header's sequence number.
        hs.imbue(std::locale::classic()); // the file's numbers, whatever the global locale
        std::string src, desc, type;
        long seq;
        if (!(hs >> src >> seq >> desc >> type)) {
            log_message(0, "%s: line %d: expected a stage header 'source sequence description type'.\n", me, no);
            return false;
        }
        for (const auto &p : seen)
            if (p.first == seq) {
                log_message(0,
                            "%s: line %d: stage %ld again (first at line %d): the file holds more than one "
                            "response (several epochs?); a response file holds one.\n",
                            me, no, seq, p.second);
                return false;
            }
        seen.push_back({seq, no});
        Stage s;
        s.type = type;
        if (type == "paz") {
            // Checks more() here because no count line has yet guaranteed that a normalisation
            // line follows.
            if (!l.more() || !numbers(l.text[l.at], 1, &v)) {
                log_message(0, "%s: line %d: expected the normalisation of the paz stage.\n", me,
                            l.more() ? l.number[l.at] : no);
                return false;
            }
            l.at++;
            s.a0 = v[0];
            long n;
            if (!count_line(l, kMaxRoots, &n, "poles", me) || !roots(l, n, &s.poles, "pole", me)) return false;
            if (!count_line(l, kMaxRoots, &n, "zeros", me) || !roots(l, n, &s.zeros, "zero", me)) return false;
        } else if (type == "fap" || type == "fap2") {
            // Point lines hold frequency, amplitude and phase; fap2 adds four error values, kept
            // four per point in errors.
            const size_t want = type == "fap" ? 3 : 7;
            long n;
            if (!count_line(l, kMaxPoints, &n, "points", me)) return false;
            for (long i = 0; i < n; i++) {
                int pn = l.number[l.at];
                if (!numbers(l.text[l.at++], want, &v)) {
                    log_message(0, "%s: line %d: expected %zu numbers of a %s point.\n", me, pn, want, type.c_str());
                    return false;
                }
                // Frequencies must rise strictly, because table_eval's scan and its log ratio rely
                // on it; an equal frequency is refused too.
                if (!s.freq.empty() && v[0] <= s.freq.back()) {
                    log_message(0, "%s: line %d: frequencies must increase.\n", me, pn);
                    return false;
                }
                s.freq.push_back(v[0]);
                s.amp.push_back(v[1]);
                s.phase.push_back(v[2]);
                if (want == 7) s.errors.insert(s.errors.end(), v.begin() + 3, v.begin() + 7);
            }
        } else {
            log_message(0, "%s: line %d: unknown stage type '%s' (paz, fap or fap2).\n", me, no, type.c_str());
            return false;
        }
        stages->push_back(std::move(s));
    }
    return true;
}

// Poles-and-zeros file: keyword lines ZEROS n, POLES n and CONSTANT c, in any order, make up one
// single paz stage. CONSTANT becomes a0, and a0 stays 1 when it is absent.
bool read_sacpz(Lines &l, std::vector<Stage> *stages, const char *me)
{
    Stage s;
    s.type = "paz";
    bool constant = false;
    // The line of each keyword: a keyword given twice starts a second
    // response (a service writes one block for each epoch of a channel),
    // and merging the blocks would make one wrong response.
    int line_of[3] = {0, 0, 0};
    while (l.more()) {
        int no = l.number[l.at];
        std::istringstream hs(l.text[l.at++]);
        hs.imbue(std::locale::classic());
        std::string key;
        double x;
        hs >> key;
        // A line with no readable number after its word fails here. For every word but CONSTANT,
        // the number must be a whole count from 0 to kMaxRoots, so an unknown keyword is refused
        // either here or below.
        if (!(hs >> x) || (key != "CONSTANT" && (x != std::floor(x) || x < 0 || x > kMaxRoots))) {
            log_message(0, "%s: line %d: expected 'ZEROS n', 'POLES n' or 'CONSTANT c'.\n", me, no);
            return false;
        }
        // Line numbers start at 1, so 0 in line_of means the keyword has not been seen.
        const int kw = key == "ZEROS" ? 0 : key == "POLES" ? 1 : key == "CONSTANT" ? 2 : -1;
        if (kw >= 0 && line_of[kw]) {
            log_message(0,
                        "%s: line %d: a second %s line (the first at line %d): the file holds more than one "
                        "response (several epochs?); a poles-and-zeros file holds one.\n",
                        me, no, key.c_str(), line_of[kw]);
            return false;
        }
        if (kw >= 0) line_of[kw] = no;
        if (key == "CONSTANT") {
            s.a0 = x;
            constant = true;
            continue;
        }
        if (key != "ZEROS" && key != "POLES") {
            log_message(0, "%s: line %d: unknown keyword '%s'.\n", me, no, key.c_str());
            return false;
        }
        std::vector<cplx> &out = key == "ZEROS" ? s.zeros : s.poles;
        long n = static_cast<long>(x), listed = 0;
        std::vector<double> v;
        // Roots listed until the next keyword; the rest of a count of
        // zeros are at 0, a count of poles must be listed in full.
        while (l.more() && listed < n && numbers(l.text[l.at], 2, &v)) {
            out.push_back(cplx(v[0], v[1]));
            l.at++;
            listed++;
        }
        if (listed < n) {
            if (key == "POLES") {
                log_message(0, "%s: line %d: %ld poles announced, %ld listed.\n", me, no, n, listed);
                return false;
            }
            out.resize(out.size() + static_cast<size_t>(n - listed), cplx(0, 0));
        }
    }
    // A file of keywords whose counts are all 0, and with no CONSTANT, is refused.
    if (!constant && s.poles.empty() && s.zeros.empty()) {
        log_message(0, "%s: no poles, zeros or constant.\n", me);
        return false;
    }
    stages->push_back(std::move(s));
    return true;
}

// Table value at f: log-log amplitude, log-frequency phase.
bool table_eval(const Stage &s, double f, cplx *h)
{
    const std::vector<double> &x = s.freq;
    if (x.empty() || f < x.front() || f > x.back()) return false;
    size_t i = 0;
    while (i + 1 < x.size() && x[i + 1] < f) i++;
    double amp, ph;
    if (i + 1 >= x.size() || x[i] == f) {
        amp = s.amp[i];
        ph = s.phase[i];
    } else {
        bool logf = x[i] > 0;
        double t = logf ? std::log(f / x[i]) / std::log(x[i + 1] / x[i]) : (f - x[i]) / (x[i + 1] - x[i]);
        if (s.amp[i] > 0 && s.amp[i + 1] > 0)
            amp = s.amp[i] * std::exp(t * std::log(s.amp[i + 1] / s.amp[i]));
        else
            amp = s.amp[i] + t * (s.amp[i + 1] - s.amp[i]);
        ph = s.phase[i] + t * (s.phase[i + 1] - s.phase[i]);
    }
    *h = std::polar(amp, ph * M_PI / 180.0);
    return true;
}

} // namespace

// Its stages multiply in order; an empty stage list is refused by resp_eval.
struct Response {
    std::vector<Stage> stages;
};

extern "C" {

// Reads the whole file first. The first word of the first significant line picks the format:
// ZEROS, POLES or CONSTANT selects poles-and-zeros, and anything else selects the stage format. On
// any failure the new response is deleted, *resp is left unchanged, and -1 is returned.
int resp_read(FILE *file, Response **resp)
{
    const char *me = "resp_read";
    if (!file || !resp) {
        log_message(0, "%s: missing file or response.\n", me);
        return -1;
    }
    Lines l;
    if (!read_lines(file, &l, me)) return -1;
    if (l.text.empty()) {
        log_message(0, "%s: the file holds no response.\n", me);
        return -1;
    }
    Response *r = new (std::nothrow) Response;
    if (!r) {
        log_message(1, "%s: malloc() error.\n", me);
        return -1;
    }
    // When the line has no blank, find_first_of gives npos and substr takes the whole line.
    std::string first = l.text[0].substr(0, l.text[0].find_first_of(" \t"));
    bool ok;
    try {
        ok = first == "ZEROS" || first == "POLES" || first == "CONSTANT" ? read_sacpz(l, &r->stages, me)
                                                                          : read_stages(l, &r->stages, me);
    } catch (const std::bad_alloc &) {
        log_message(1, "%s: malloc() error.\n", me);
        ok = false;
    }
    if (!ok) {
        delete r;
        return -1;
    }
    *resp = r;
    return 0;
}

// Wraps resp_read with fopen and fclose. On a parse failure it queues a second message that names
// the path, after resp_read's own message.
int resp_load(const char *path, Response **resp)
try {
    const char *me = "resp_load";
    FILE *f = path ? fopen(path, "r") : nullptr;
    if (!f) {
        log_message(1, "%s: fopen(%s) error.\n", me, path ? path : "(null)");
        return -1;
    }
    int rc = resp_read(f, resp);
    fclose(f);
    if (rc < 0) log_message(0, "%s: resp_read(%s) error.\n", me, path);
    return rc;
} catch (const std::bad_alloc &) {
    log_message(1, "resp_load: out of memory.\n");
    return -1;
}

void resp_free(Response *resp) { delete resp; }

// Evaluates at s = i·2π·freq. A paz stage contributes a0·Π(s − zero) / Π(s − pole); a table stage
// contributes its interpolated value. Example: a0 1 and one pole at −1, evaluated at freq 0, gives
// 1 + 0i. If any table does not cover freq, the whole call fails and leaves *re and *im unchanged.
int resp_eval(const Response *resp, double freq, double *re, double *im)
try {
    const char *me = "resp_eval";
    if (!resp || resp->stages.empty() || !re || !im) {
        log_message(0, "%s: no response.\n", me);
        return -1;
    }
    cplx h(1, 0);
    const cplx s(0, 2 * M_PI * freq);
    for (const Stage &st : resp->stages) {
        if (st.type == "paz") {
            cplx num(st.a0, 0), den(1, 0);
            for (const cplx &z : st.zeros) num *= s - z;
            for (const cplx &p : st.poles) den *= s - p;
            h *= num / den;
        } else {
            cplx t;
            if (!table_eval(st, freq, &t)) {
                log_message(0, "%s: frequency %g Hz lies outside the %s table (%g to %g Hz).\n", me, freq,
                            st.type.c_str(), st.freq.empty() ? 0.0 : st.freq.front(),
                            st.freq.empty() ? 0.0 : st.freq.back());
                return -1;
            }
            h *= t;
        }
    }
    *re = h.real();
    *im = h.imag();
    return 0;
} catch (const std::bad_alloc &) {
    log_message(1, "resp_eval: out of memory.\n");
    return -1;
}

// 0 for a null response, the same count as a response with no stages.
int resp_stage_count(const Response *resp) { return resp ? static_cast<int>(resp->stages.size()) : 0; }

// The string belongs to the response and lives as long as it does. Returns null for a null
// response or an index out of range.
const char *resp_stage_type(const Response *resp, int i)
{
    if (!resp || i < 0 || static_cast<size_t>(i) >= resp->stages.size()) return nullptr;
    return resp->stages[static_cast<size_t>(i)].type.c_str();
}

} // extern "C"
