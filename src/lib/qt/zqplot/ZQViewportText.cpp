// Text drawing of the viewport: one line of text at a position in plot-box
// pixels, justified against the anchor, optionally rotated, on an optional
// filled and outlined box, optionally struck through. The axes, the time
// axis and the text item draw their texts through it.

#include <math.h>

#include <QFontMetrics>
#include <QTextBoundaryFinder>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "ZQViewport.h"
#include "ZQ_PainterSetup.h"
#include "ZQ_TextPieces.h"

namespace {

bool valid(const ZQ_Color *color)
{
    return color != nullptr && color->color.isValid();
}

// Pixel values are held within a range that ints and Qt's coordinates
// carry (a data position far outside the view may give any number).
double held(double value)
{
    if (!(value > -1e9)) return -1e9;
    if (!(value < 1e9)) return 1e9;
    return value;
}

int rounded(double value)
{
    return (int)lround(held(value));
}

int truncated(double value)
{
    return (int)trunc(held(value));
}

// One line of text drawn from (x, y) on. Qt shapes the line it is given as
// a whole, at a cost that grows with the line (a text of megabytes held the
// window for minutes): a long line goes piece by piece, each shaped by
// itself, and only the pieces the device can show are drawn. A piece is
// cut only where it shows what the whole line shows there: before a letter
// that starts a word, after a blank (see cut_before), and in a line holding
// right-to-left text only where the cut cannot change the order or the
// joining of its letters either (see bidi_ends). A word longer than a
// piece is cut between two of its letters; a stretch with no such place
// goes into one piece, and a line that cannot be cut is drawn whole. A
// painter laying text out right to left draws a line holding nothing
// written right to left in pieces of either direction (see
// reversed_pieces).

// The ends of a line's pieces, in the text's order; one end for a line
// drawn whole.
using Ends = std::vector<int>;

// The character at i, a surrogate pair read as one.
uint code_at(const QString &text, int i)
{
    const uint code = text.at(i).unicode();
    if (QChar::isHighSurrogate(code) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
    return code;
}

// The character that ends before i, a surrogate pair read as one.
uint code_before(const QString &text, int i)
{
    const uint code = text.at(i - 1).unicode();
    if (QChar::isLowSurrogate(code) && i >= 2 && text.at(i - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(i - 2), text.at(i - 1));
    return code;
}

// A letter of a script of its own: a piece that starts with it is shaped
// in its script, as the whole line shapes it (a mark, a joiner, a mark of
// direction or a punctuation sign at the start of a piece would lose its
// base or take another script, font or kerning than it has in the line).
bool starts_a_run(uint code)
{
    if (!QChar::isLetter(code)) return false;
    const QChar::Script script = QChar::script(code);
    return script != QChar::Script_Common && script != QChar::Script_Inherited &&
           script != QChar::Script_Unknown;
}

// Whether a cut before i falls between two grapheme clusters (the rules
// look at the neighbours only).
bool between_clusters(const QString &text, int i)
{
    const int from = std::max(0, i - 2);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.mid(from, std::min(text.size(), i + 4) - from));
    finder.setPosition(i - from);
    return finder.isAtBoundary();
}

// Whether a cut before i leaves the pieces on either side shaped as the
// whole line shapes them: between a blank and a letter starting a word,
// or (in a word longer than a piece) between two letters, in either case
// never inside a grapheme cluster (a base and its marks, a syllable of
// jamo, a letter and a spacing vowel sign after it).
bool cut_before(const QString &text, int i, bool ligatures = true)
{
    if (i <= 0 || i >= text.size()) return false;
    const uint code = code_at(text, i);
    if (!starts_a_run(code)) return false;
    const uint before = code_before(text, i);
    if (before != ' ' && !QChar::isLetter(before)) return false;
    // Fonts join an f with the letter after it into one glyph (fi, fl,
    // ff, ft): pieces cut between them would show two. In a stretch that
    // has no other place to cut (a run of f's) for a piece's length past
    // the piece, they give way: a piece as long as the line costs more.
    if (ligatures && before == 'f' && (code == 'i' || code == 'l' || code == 'f' || code == 't')) return false;
    // Letters of the first planes of Latin start a cluster after a blank
    // or a letter; others are asked of the boundaries of clusters about
    // the place alone (their rules look at the neighbours only).
    if (code < 0x0300 && before < 0x0300) return true;
    return between_clusters(text, i);
}

// Whether a character is drawn by itself: not a mark, a format code (a
// joiner, a mark of direction) or half a surrogate pair.
bool stands_alone(uint code)
{
    switch (QChar::category(code)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Other_Surrogate: return false;
    default: return true;
    }
}

// Whether a cut before i, in a stretch longer than a piece, leaves the
// pieces shaped as the whole line shapes them: between two letters (see
// cut_before), or between two characters that are no letters (digits,
// signs, blanks) and are drawn by themselves, outside a cluster.
bool cut_inside(const QString &text, int i, bool ligatures = true)
{
    if (cut_before(text, i, ligatures)) return true;
    if (i <= 0 || i >= text.size()) return false;
    const uint code = code_at(text, i), before = code_before(text, i);
    if (QChar::isLetter(code) || QChar::isLetter(before) || !stands_alone(code) || !stands_alone(before))
        return false;
    if (code < 0x0300 && before < 0x0300) return true;
    return between_clusters(text, i);
}

// Where the piece of a long line that begins at start ends, where nothing
// in the line is reordered: after the last blank before a word in the
// second half of the piece, else inside a long word or a stretch of no
// words (digits, signs) from the piece's length on.
// A tab reaches the next tab stop counted from the start of what is laid
// out: in a line holding tabs (tabs true), a piece holding a tab starts
// on a stop (the line's start, or right after a tab), and one that does
// not ends with its first tab, where the next piece starts on a stop
// again (its place is counted on the whole line, see piece_lefts). Such a
// line is cut after the last tab of a piece, else as a line without tabs.
bool on_a_stop(const QString &text, int start)
{
    return start == 0 || text.at(start - 1) == QLatin1Char('\t');
}

int piece_end(const QString &text, int start, int piece, bool tabs)
{
    const int n = text.size();
    const int end = start + piece;
    if (tabs) {
        const bool stop = on_a_stop(text, start);
        if (stop && end >= n) return n;
        const int last = std::min(end, n);
        if (stop) {
            for (int i = last; i > start; i--)
                if (text.at(i - 1) == QLatin1Char('\t')) return i;
        } else {
            for (int i = start + 1; i <= last; i++)
                if (text.at(i - 1) == QLatin1Char('\t')) return i;
        }
    }
    if (end >= n) return n;
    for (int i = end; i > start + piece / 2; i--)
        if (text.at(i - 1) == QLatin1Char(' ') && cut_before(text, i)) return i;
    const int far = end + piece < n ? end + piece : n;
    for (int i = end; i < n; i++) {
        if (cut_inside(text, i) || (tabs && text.at(i - 1) == QLatin1Char('\t'))) return i;
        if (i == far) {
            for (int k = end; k <= far; k++)
                if (cut_inside(text, k, false)) return k;
        }
    }
    return n;
}

// The spans of the line's outermost bracket pairs, (opening, closing) in
// the text's order; false when the line opens more brackets at once than
// pairing follows (63). A pair's brackets take their direction from what
// they enclose and what comes before them, so a cut between them would
// leave each bracket alone in its piece, where it resolves otherwise.
// Pairs are found as the layout finds them: an opening bracket waits on a
// stack; a closing one pairs with the nearest waiting bracket it closes,
// and the brackets above that are given up.
using Spans = std::vector<std::pair<int, int>>;

bool bracket_spans(const QString &text, Spans *spans)
{
    struct Open {
        uint closing;
        int at;
    };
    std::vector<Open> stack;
    const int n = text.size();
    for (int i = 0; i < n; i++) {
        const int at = i;
        uint code = code_at(text, i);
        if (code > 0xFFFF) i++; // the pair's second half
        if (QChar::direction(code) != QChar::DirON) continue;
        const uint mirrored = QChar::mirroredChar(code);
        if (mirrored == code) continue;
        const QChar::Category category = QChar::category(code);
        if (category == QChar::Punctuation_Open) {
            if (stack.size() == 63) return false;
            stack.push_back(Open{mirrored, at});
        } else if (category == QChar::Punctuation_Close) {
            // U+2329/U+232A and U+3008/U+3009 are the same brackets.
            auto same = [](uint a, uint b) {
                return a == b || (a == 0x232a && b == 0x3009) || (a == 0x3009 && b == 0x232a);
            };
            for (size_t k = stack.size(); k-- > 0;) {
                if (!same(stack[k].closing, code)) continue;
                // Pairs close innermost first: one that encloses the spans
                // found so far replaces them.
                const int opening = stack[k].at;
                while (!spans->empty() && spans->back().first > opening) spans->pop_back();
                spans->emplace_back(opening, at);
                stack.resize(k);
                break;
            }
        }
    }
    return true;
}

// The pieces of a line laid out left to right that holds right-to-left
// text, or none (drawn whole). A line is reordered run by run: between two
// left-to-right letters with nothing but neutrals (blanks, punctuation,
// marks) between them, every character lies at the line's own level, and
// no run that is turned around reaches across; a cut there, before a word
// after a blank, leaves every character where the whole line puts it.
// Digits and letters written right to left are no such anchor (digits
// take the direction of the text around them); nor is a place between a
// pair of brackets. A line with explicit embeddings, overrides or
// isolates, or with brackets nested deeper than pairing follows, is drawn
// whole; so is one holding a tab (pieces are laid out by themselves, and
// a piece's tab stops would be counted from where it starts).
Ends bidi_ends(const QString &text, int piece)
{
    Ends ends;
    const int n = text.size();
    Spans spans;
    if (!bracket_spans(text, &spans)) return Ends{n};
    // Whether a cut before place lies inside a pair (the spans are apart
    // and in order).
    auto inside = [&](int place) {
        auto span = std::lower_bound(spans.begin(), spans.end(), place,
                                     [](const std::pair<int, int> &s, int p) { return s.second < p; });
        return span != spans.end() && span->first < place;
    };
    int start = 0;
    bool last_was_l = true;    // the line's start counts as left to right
    // Places before a word after a blank between two left-to-right letters
    // since the piece began.
    std::vector<int> places;
    // Where the letters that could be cut before but for the letter they
    // join (a run of f's) began, -1 outside such a run: a joined pair gives
    // way only a piece's length into the run, not after any long stretch
    // that had no place to cut (brackets, right-to-left words).
    int joined = -1;
    for (int i = 0; i < n; i++) {
        const int at = i;
        uint code = code_at(text, i);
        if (code > 0xFFFF) i++; // the pair's second half
        switch (QChar::direction(code)) {
        case QChar::DirL:
            // Any place after the last strong character up to this one
            // keeps the order; right after a blank, it falls before a
            // word (whether it is a cut is asked only when one is needed).
            if (last_was_l && at > 0 && text.at(at - 1) == QLatin1Char(' ')) places.push_back(at);
            if (last_was_l && at - start >= piece) {
                // The latest cut before a word since the piece began, else
                // (a word longer than a piece) just before this letter
                // where that is a cut. A place found no cut is none later.
                int cut = -1;
                while (cut < 0 && !places.empty()) {
                    const int place = places.back();
                    places.pop_back();
                    if (!inside(place) && cut_before(text, place)) cut = place;
                }
                if (cut < 0 && inside(at)) {
                    joined = -1;
                } else if (cut < 0) {
                    if (cut_before(text, at)) {
                        cut = at;
                    } else if (cut_before(text, at, false)) {
                        // Also, past three pieces with no other place, any
                        // joined pair: short runs of f's between digits
                        // drew a line of megabytes whole.
                        if (joined < 0) joined = at;
                        if (at - joined >= piece || at - start >= 3 * piece) cut = at;
                    } else {
                        joined = -1;
                    }
                }
                if (cut > start) {
                    ends.push_back(cut);
                    start = cut;
                    places.clear();
                    joined = -1;
                }
            } else {
                joined = -1;
            }
            last_was_l = true;
            break;
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirEN:
        case QChar::DirAN:
            last_was_l = false;
            break;
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI:
        case QChar::DirB: return Ends{n};
        case QChar::DirS:
            if (code == '\t') return Ends{n};
            break;
        default: break;
        }
    }
    ends.push_back(n);
    return ends;
}

// Whether the text holds a character written right to left (or one that
// opens a right-to-left run).
bool holds_right_to_left(const QString &text)
{
    const int n = text.size();
    for (int i = 0; i < n; i++) {
        uint code = text.at(i).unicode();
        if (code < 0x0590) continue;
        if (QChar::isHighSurrogate(code) && i + 1 < n && text.at(i + 1).isLowSurrogate())
            code = QChar::surrogateToUcs4(text.at(i), text.at(i + 1)), i++;
        switch (QChar::direction(code)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
        case QChar::DirFSI: return true;
        default: break;
        }
    }
    return false;
}

// Whether Qt reorders a line laid out left to right: it does only where a
// character of the first plane asks for it (a letter written right to
// left, an Arabic digit, a code of explicit direction), and leaves letters
// of the other planes in the text's order otherwise. A piece holding only
// the latter would be left so in a line that is reordered.
enum class Reordered { no, yes, not_alike };

Reordered reordered(const QString &text)
{
    bool first_plane = false, other_planes = false;
    const int n = text.size();
    for (int i = 0; i < n; i++) {
        uint code = text.at(i).unicode();
        if (code < 0x0590) continue;
        const bool paired = QChar::isHighSurrogate(code) && i + 1 < n && text.at(i + 1).isLowSurrogate();
        if (paired) code = QChar::surrogateToUcs4(text.at(i), text.at(i + 1)), i++;
        switch (QChar::direction(code)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
            (paired ? other_planes : first_plane) = true;
            break;
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI: first_plane = true; break;
        default: break;
        }
    }
    if (!first_plane) return Reordered::no;
    return other_planes ? Reordered::not_alike : Reordered::yes;
}

using Pieces = std::vector<ZQ_TextPiece>;

// A blank or a sign that a paragraph written right to left puts at its
// own level next to a letter written left to right, whatever is on its
// other side (a digit, a percent sign or a mark would join the letter's
// run; a separator of segments goes to the paragraph's level anywhere).
bool plain_neutral(uint code)
{
    switch (QChar::direction(code)) {
    case QChar::DirWS:
    case QChar::DirON:
    case QChar::DirCS:
    case QChar::DirES: return true;
    default: return false;
    }
}

// The pieces of a line holding nothing written right to left, laid out by
// a right-to-left painter, or one (drawn whole). The line is a paragraph
// written right to left: its letters from the first to the last, with the
// digits, blanks and signs between them, form one left-to-right run, cut
// as a left-to-right line is and laid out left to right piece by piece
// (each piece laid out right to left by itself would move the blank or
// the full stop at its end to its other side). What comes before the
// first letter (digits, signs) stands at the line's right end, what
// follows the last (a full stop) at its left end, each laid out right to
// left by itself. Nothing is shaped across the places where these parts
// meet (their directions differ) as long as a blank or a sign stands on
// the outer side of each, no pair of brackets reaches across, and the
// line holds no separator of segments (a tab).
Pieces reversed_pieces(const QString &text, int piece)
{
    const int n = text.size();
    const Pieces whole{ZQ_TextPiece{0, n, Qt::RightToLeft}};
    int first = -1, after = -1;
    for (int i = 0; i < n; i++) {
        const int at = i;
        uint code = code_at(text, i);
        if (code > 0xFFFF) i++; // the pair's second half
        switch (QChar::direction(code)) {
        case QChar::DirL:
            if (first < 0) first = at;
            after = i + 1;
            break;
        case QChar::DirEN:
            // Digits after a letter join its run.
            if (first >= 0) after = i + 1;
            break;
        case QChar::DirNSM:
            // A mark takes the direction of what it follows.
            if (after == at) after = i + 1;
            break;
        case QChar::DirS:
        case QChar::DirB: return whole;
        default: break;
        }
    }
    if (first < 0) return whole;
    if (first > 0 && (!plain_neutral(code_before(text, first)) || !between_clusters(text, first))) return whole;
    if (after < n && (!plain_neutral(code_at(text, after)) || !between_clusters(text, after))) return whole;
    Spans spans;
    if (!bracket_spans(text, &spans)) return whole;
    for (const std::pair<int, int> &span : spans)
        if ((span.first < first && span.second >= first) || (span.first < after && span.second >= after))
            return whole;
    Pieces pieces;
    if (after < n) pieces.push_back(ZQ_TextPiece{after, n, Qt::RightToLeft});
    for (int start = first; start < after;) {
        const int end = start + piece >= after ? after : std::min(after, piece_end(text, start, piece, false));
        pieces.push_back(ZQ_TextPiece{start, end, Qt::LeftToRight});
        start = end;
    }
    if (first > 0) pieces.push_back(ZQ_TextPiece{0, first, Qt::RightToLeft});
    return pieces.size() == 1 ? whole : pieces;
}

// How far a painter laying text out in the given direction advances in
// drawing it. The font's metrics lay it out in the direction of its first
// strong letter: where that is not the painter's, they may measure it
// otherwise (a blank after a letter written right to left and a joiner
// was left out), and the next piece would be drawn over this one's end.
// The text is then measured after a mark of the painter's direction,
// which draws nothing and gives the text the direction its line starts
// with anyway. (A line of a text layout would stop at a line separator
// and count a soft hyphen at its end, which the painter draws past and
// leaves out.)
double advance_of(const QFont &font, QPaintDevice *device, const QString &text, Qt::LayoutDirection direction)
{
    const QFontMetricsF metrics(font, device);
    if (text.isRightToLeft() == (direction == Qt::RightToLeft)) return metrics.horizontalAdvance(text);
    const QChar mark(direction == Qt::RightToLeft ? 0x200f : 0x200e);
    return metrics.horizontalAdvance(mark + text);
}

// Where a tab that starts at before ends: at the next stop. Qt finds it
// in 64ths of a pixel with the quotient by the stops' distance rounded to
// a 64th, so that a tab starting within 1/128 of that distance before a
// stop goes on to the stop after it.
double tab_end(double before, double stops)
{
    const long long x = llround(before * 64.0), t = llround(stops * 64.0);
    if (t <= 0 || x < 0) return before;
    const long long quotient = (x * 64 + t / 2) / t;
    return (double)((quotient / 64 + 1) * t) / 64.0;
}

// How far the piece from start to end moves the one after it (up to
// next) besides its own advance: the kerning between the two. It is
// measured on a few characters on either side, each side in whole
// clusters, as the line shapes them: a letter with its marks may be shaped
// as one glyph of its own (y and a dot below), and an f with the letter
// after it as one (ff), each kerned otherwise than its first or last
// character. Nothing is kerned across a tab, whose width depends on where
// it starts.
double kerning_at(const QFont &font, QPaintDevice *device, const QString &text, int start, int end, int next,
                  Qt::LayoutDirection direction)
{
    const int reach = 4;
    if (text.at(end) == QLatin1Char('\t')) return 0.0;
    int from = std::max(start, end - reach);
    for (int i = end; i > from; i--)
        if (text.at(i - 1) == QLatin1Char('\t')) {
            from = i;
            break;
        }
    while (from > start && !between_clusters(text, from)) from--;
    int to = std::min(next, end + reach);
    for (int i = end; i < to; i++)
        if (text.at(i) == QLatin1Char('\t')) {
            to = i;
            break;
        }
    while (to < next && !between_clusters(text, to)) to++;
    if (from >= end || to <= end) return 0.0;
    const QString tail = text.mid(from, end - from), head = text.mid(end, to - end);
    return advance_of(font, device, tail + head, direction) - advance_of(font, device, tail, direction) -
           advance_of(font, device, head, direction);
}

// The left ends of the pieces as they are drawn, from the line's start,
// and last the line's advance. A piece drawn before the one that follows
// it in the text moves it by its own advance and the kerning between the
// two (see kerning_at), as the letters move in the line. The kerning is
// measured on the letters about the cut alone (Qt shapes at most 4096
// characters in one run, and a piece with the letters after it would be
// two). A piece that does not start on a tab stop and ends with a tab
// reaches the next stop counted from the line's start, as the whole
// line's tab does.
std::vector<double> piece_lefts(const QFont &font, QPaintDevice *device, const QString &text, const Pieces &pieces)
{
    std::vector<double> lefts{0.0};
    double stops = 0.0;  // the distance between tab stops, once measured
    for (size_t k = 0; k < pieces.size(); k++) {
        const ZQ_TextPiece &p = pieces[k];
        const double at = lefts.back();
        const int start = p.start, end = p.end;
        if (start == 0 && end == text.size()) {
            lefts.push_back(at + advance_of(font, device, text, p.direction));
            continue;
        }
        if (text.at(end - 1) == QLatin1Char('\t') && !on_a_stop(text, start)) {
            if (stops == 0.0) stops = advance_of(font, device, QStringLiteral("\t"), p.direction);
            const double before = at + advance_of(font, device, text.mid(start, end - 1 - start), p.direction);
            lefts.push_back(tab_end(before, stops));
            continue;
        }
        double advance = advance_of(font, device, text.mid(start, end - start), p.direction);
        if (k + 1 < pieces.size() && pieces[k + 1].start == end && pieces[k + 1].direction == p.direction)
            advance += kerning_at(font, device, text, start, end, pieces[k + 1].end, p.direction);
        lefts.push_back(at + advance);
    }
    return lefts;
}

// The ink of a text, its height and top as drawn. Measured with blanks for
// its tabs, which draw no ink either: Qt's tight measure of a text starting
// with a tab and a few hundred characters more reads past its glyphs and
// crashes.
QRect ink_of(const QFontMetrics &metrics, QString text)
{
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return metrics.tightBoundingRect(text);
}

// The height of the ink of the line: from the highest to the lowest ink of
// its pieces (the same height, without measuring a long line whole).
int ink_height(const QFontMetrics &metrics, const QString &text, const Pieces &pieces)
{
    if (pieces.size() == 1) return ink_of(metrics, text).height();
    int top = 0, bottom = 0;
    bool any = false;
    for (const ZQ_TextPiece &p : pieces) {
        const QRect ink = ink_of(metrics, text.mid(p.start, p.end - p.start));
        if (!ink.isEmpty()) {
            top = any ? std::min(top, ink.top()) : ink.top();
            bottom = any ? std::max(bottom, ink.top() + ink.height()) : ink.top() + ink.height();
            any = true;
        }
    }
    return any ? bottom - top : 0;
}

// The line drawn from (x, y) on, its pieces where lefts puts them (only
// those the device can show), each laid out in its own direction.
void draw_line(QPainter *painter, double x, double y, const QString &text, const Pieces &pieces,
               const std::vector<double> &lefts)
{
    if (pieces.size() == 1) {
        painter->drawText(QPointF(x, y), text);
        return;
    }
    // What the device shows, in the painter's coordinates.
    QRectF shown(0.0, 0.0, 1.0, 1.0);
    if (painter->device() != nullptr)
        shown = QRectF(0.0, 0.0, painter->device()->width(), painter->device()->height());
    bool invertible = false;
    const QTransform back = painter->combinedTransform().inverted(&invertible);
    if (invertible) shown = back.mapRect(shown);
    const Qt::LayoutDirection was = painter->layoutDirection();
    for (size_t k = 0; k < pieces.size(); k++) {
        const double at = x + lefts[k];
        if (invertible && at > shown.right()) break;
        if (invertible && x + lefts[k + 1] < shown.left()) continue;
        const ZQ_TextPiece &p = pieces[k];
        if (painter->layoutDirection() != p.direction) painter->setLayoutDirection(p.direction);
        painter->drawText(QPointF(at, y), text.mid(p.start, p.end - p.start));
    }
    painter->setLayoutDirection(was);
}

}  // namespace

std::vector<ZQ_TextPiece> ZQ_text_pieces(const QString &text, Qt::LayoutDirection direction, int piece)
{
    const int n = text.size();
    // A length of 0 would cut nowhere, ever.
    piece = std::max(piece, 1);
    const Pieces whole{ZQ_TextPiece{0, n, direction}};
    if (n <= piece) return whole;
    // Laid out right to left, the pieces would go the other way.
    if (direction != Qt::LeftToRight && holds_right_to_left(text)) return whole;
    const Reordered order = reordered(text);
    if (direction == Qt::RightToLeft) return order == Reordered::no ? reversed_pieces(text, piece) : whole;
    Ends ends;
    switch (order) {
    case Reordered::yes: ends = bidi_ends(text, piece); break;
    case Reordered::not_alike: return whole;
    case Reordered::no: {
        const bool tabs = text.contains(QLatin1Char('\t'));
        for (int start = 0; start < n;) start = ends.emplace_back(piece_end(text, start, piece, tabs));
        break;
    }
    }
    if (ends.size() == 1) return whole;
    Pieces pieces;
    int start = 0;
    for (int end : ends) {
        pieces.push_back(ZQ_TextPiece{start, end, Qt::LeftToRight});
        start = end;
    }
    return pieces;
}

std::vector<int> ZQ_text_piece_ends(const QString &text, Qt::LayoutDirection direction, int piece)
{
    std::vector<int> ends;
    for (const ZQ_TextPiece &p : ZQ_text_pieces(text, direction, piece)) ends.push_back(p.end);
    std::sort(ends.begin(), ends.end());
    return ends;
}

void ZQViewport::drawText(QPainter *painter, ZQ_Font *font, double x, double y, const char *justification,
                          double angle, const char *text, int show_not, int width, int height,
                          ZQ_Color *text_color, ZQ_Color *background_color, ZQ_Color *outline_color,
                          QPainterPath **path, double *x_out, double *y_out, int *width_out, int *height_out)
{
    if (text == nullptr || text[0] == '\0') return;
    if (font == nullptr || font->is_default) return;

    // In the viewport's own direction on a layer or a page too.
    ZQ_TextDirection direction(painter, layoutDirection());

    QString qtext = QString::fromLocal8Bit(text);
    QFontMetrics metrics(font->font);
    // Measured as it is drawn, so that a line justified to the right or
    // the middle ends where the anchor puts it, long or short: the glyphs'
    // whole-pixel boxes stray from it by up to a third of a pixel a
    // character.
    const Pieces pieces = ZQ_text_pieces(qtext, painter->layoutDirection());
    const std::vector<double> lefts = piece_lefts(font->font, painter->device(), qtext, pieces);
    int tw = (int)lround(held(lefts.back()));
    int ascent = metrics.ascent();
    int th = ink_height(metrics, qtext, pieces);
    int W = width > 0 ? width : tw + 10;
    int H = height > 0 ? height : ascent + 10;
    // The text sits in the middle of its box: its width horizontally, its
    // tight height vertically.
    double margin = (W - tw) / 2.0;
    double baseline = H - (H - th) / 2.0;

    double px = x + par.mleft;
    double py = par.display_height - y - par.mbottom;

    double fx, fy;
    parseJustification(justification, &fx, &fy);
    bool box_justified = justification != nullptr && justification[0] != '\0' && justification[1] != '\0' &&
                         justification[2] == 'b';
    int left, top, bx, by;
    if (box_justified) {
        left = rounded(px - W * fx);
        top = rounded(py - H * (1.0 - fy));
        bx = truncated(left + margin);
        by = truncated(top + baseline);
    } else {
        bx = rounded(px - tw * fx);
        by = rounded(py + th * fy);
        left = truncated(bx - margin);
        top = truncated(by - baseline);
    }

    // The same turn within one circle (fmod is exact): an angle of 1e300
    // degrees turns the text as the angle it stands for (as 360 does),
    // rather than by sines that lost every digit.
    const double turn = std::fmod(angle, 360.0);
    if (angle != 0.0) {
        // The upper corner at the end of the rotated text sits on the
        // anchor; a rotated text has no box.
        double s = sin(-turn * M_PI / 180.0);
        double c = cos(-turn * M_PI / 180.0);
        int ox = rounded(px - tw * c + th * s);
        int oy = rounded(py + tw * s + th * c);
        painter->save();
        painter->translate(ox, oy);
        painter->rotate(turn);
        if (valid(text_color)) ZQ_setup_text(painter, text_color, font);
        draw_line(painter, 0, 0, qtext, pieces, lefts);
        painter->restore();
        return;
    }

    QPainterPath *box = nullptr;
    if (valid(background_color) || valid(outline_color)) {
        box = new QPainterPath();
        box->addRect(left, top, W, H);
    }
    if (valid(background_color))
        ZQ_setup_fill(painter, background_color);
    else if (valid(outline_color))
        painter->setBrush(Qt::NoBrush);
    if (valid(outline_color))
        painter->setPen(QPen(outline_color->color, 1));
    else if (valid(background_color))
        painter->setPen(Qt::NoPen);
    if (box != nullptr) {
        ZQ_draw_path(painter, *box);
        if (path != nullptr)
            *path = box;
        else
            delete box;
    }

    if (valid(text_color)) ZQ_setup_text(painter, text_color, font);
    draw_line(painter, bx, by, qtext, pieces, lefts);

    if (show_not) {
        painter->setPen(QPen(QColor("#c0ff0000"), 2.0));
        painter->drawLine(left, top, left + W, top + H);
    }

    if (x_out != nullptr) *x_out = x;
    if (y_out != nullptr) *y_out = y;
    if (width_out != nullptr) *width_out = W;
    if (height_out != nullptr) *height_out = H;
}
