// A long line of text is drawn in pieces, each shaped by itself: checked
// against the same line drawn whole by QPainter, pixel for pixel around
// every cut, on seeded random lines mixing the two directions, marks,
// joiners, direction marks, brackets and surrogate pairs.

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZQViewport.h"
#include "ZQ_Color.h"
#include "ZQ_Font.h"
#include "ZQ_TextPieces.h"
#include "support_viewport.h"

using namespace zqtest;

namespace {

struct Fixture {
    std::unique_ptr<ZQViewport> vp;
    ZQ_Font font;
    ZQ_Color black;

    Fixture()
    {
        ensureApplication();
        vp.reset(new ZQViewport(nullptr, 0, 0));
        vp->resize(400, 300);
        vp->configure("mleft", "0", "mright", "0", "mbottom", "0", "mtop", "0", "xleft", "0", "xright", "400",
                      "ybottom", "0", "ytop", "300", NULL);
        vp->setScales();
        EXPECT_EQ(ZQ_ParseFont("Helvetica 12", font), 1);
        ZQ_ParseColor("black", black);
    }
};

const int WINDOW = 240;  // pixels shown about a cut
const int HEIGHT = 40;
const int BASELINE = 28;

// The line drawn by the viewport (in pieces) or whole by the painter, in a
// window whose left edge lies at left on the line.
QImage drawn(Fixture &f, const QString &text, double left, bool whole)
{
    QImage image(WINDOW, HEIGHT, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setLayoutDirection(Qt::LeftToRight);
    painter.translate(-left, 0);
    if (whole) {
        painter.setFont(f.font.font);
        painter.setPen(QPen(f.black.color));
        painter.drawText(QPointF(0, BASELINE), text);
    } else {
        const QByteArray utf8 = text.toUtf8();
        // Justified at its baseline's start: (0, BASELINE) in the window.
        f.vp->drawText(&painter, &f.font, 0, 300 - BASELINE, "sw", 0.0, utf8.constData(), 0, 0, 0, &f.black,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    return image;
}

// The first column where two images differ, -1 where none does.
int first_difference(const QImage &a, const QImage &b)
{
    for (int x = 0; x < a.width(); x++)
        for (int y = 0; y < a.height(); y++)
            if (a.pixel(x, y) != b.pixel(x, y)) return x;
    return -1;
}

// Whether every cut falls between two grapheme clusters.
std::string cuts_inside_clusters(const QString &text, const std::vector<int> &ends)
{
    std::string found;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (size_t k = 0; k + 1 < ends.size(); k++) {
        finder.setPosition(ends[k]);
        if (!finder.isAtBoundary()) found += " " + std::to_string(ends[k]);
    }
    return found;
}

// How far a painter laying the text out left to right advances.
double advance(Fixture &f, const QString &text)
{
    QTextLayout layout(text, f.font.font);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    return line.horizontalAdvance();
}

// How far a painter laying the text out in the given direction advances.
double advance_in(Fixture &f, const QString &text, Qt::LayoutDirection direction)
{
    QTextLayout layout(text, f.font.font);
    QTextOption option;
    option.setTextDirection(direction);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    return line.horizontalAdvance();
}

// How far the piece from start to end moves the next one in the whole
// line: its own advance and the kerning between its last letter and the
// next one.
double piece_advance(Fixture &f, const QString &text, int start, int end)
{
    const double own = advance(f, text.mid(start, end - start));
    if (end == text.size()) return own;
    const int next = text.at(end).isHighSurrogate() ? 2 : 1;
    const int last = text.at(end - 1).isLowSurrogate() ? 2 : 1;
    const QString pair = text.mid(end - last, last + next);
    return own + advance(f, pair) - advance(f, pair.left(last)) - advance(f, pair.mid(last));
}

// The line drawn in the given pieces, each shaped by itself and placed as
// the viewport places it (at), in a window whose left edge lies at left on
// the line; only the pieces reaching into the window are drawn.
QImage drawn_in(Fixture &f, const QString &text, const std::vector<int> &ends, const std::vector<double> &at,
                double left)
{
    QImage image(WINDOW, HEIGHT, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setLayoutDirection(Qt::LeftToRight);
    painter.translate(-left, 0);
    painter.setFont(f.font.font);
    painter.setPen(QPen(f.black.color));
    for (size_t k = 0; k < ends.size(); k++) {
        const int start = k == 0 ? 0 : ends[k - 1];
        if (at[k] > left + WINDOW || at[k + 1] < left - 50) continue;
        painter.drawText(QPointF(at[k], BASELINE), text.mid(start, ends[k] - start));
    }
    return image;
}

// The line cut as it would be with pieces of the given length shows what
// it shows whole, about every cut: drawn in those pieces here, or by the
// viewport (its own pieces).
void expect_cut_as_whole(Fixture &f, const QString &text, int piece, const std::string &name,
                         bool by_viewport = false)
{
    SCOPED_TRACE(name);
    const std::vector<int> ends = ZQ_text_piece_ends(text, Qt::LeftToRight, piece);
    EXPECT_EQ(cuts_inside_clusters(text, ends), "");
    std::vector<double> at{0.0};
    for (size_t k = 0; k < ends.size(); k++)
        at.push_back(at.back() + piece_advance(f, text, k == 0 ? 0 : ends[k - 1], ends[k]));
    for (size_t k = 0; k + 1 < ends.size(); k++) {
        const double left = std::floor(at[k + 1]) - WINDOW / 2;
        const QImage pieces = by_viewport ? drawn(f, text, left, false) : drawn_in(f, text, ends, at, left);
        const QImage whole = drawn(f, text, left, true);
        if (pieces != whole)
            ADD_FAILURE() << "cut " << k << " at " << ends[k] << " differs from column "
                          << first_difference(pieces, whole) - WINDOW / 2 << " of it on: "
                          << text.mid(std::max(0, ends[k] - 12), 24).toStdString();
    }
}

// Random lines of words of either direction, numbers, blanks,
// punctuation, marks, joiners, marks of direction and characters beyond
// the first plane, mostly left-to-right words so that cuts are found.
// Kinds: 0 left to right only, 1 both directions, 2 both with brackets,
// 3 both with right-to-left letters beyond the first plane (which Qt
// reorders only in a line that something else makes it reorder).
QString random_line(std::mt19937 &random, int length, int kind)
{
    static const std::vector<const char16_t *> words = {u"alpha ", u"bravo ", u"word ", u"e\u0301te\u0301 "};
    static const std::vector<const char16_t *> left_to_right = {
        u"nai\u0308ve ", u"12 ", u"3.5 ", u", ", u". ", u"- ", u" ", u"\u200e", u"\u200d", u"\u200c",
        u"\u0301", u"\u20dd", u" \u0301", u"\u200e\u0301", u"\U0001D400\U0001D401 ", u"\U0001F600\U0001F3FB ",
        u"\U0001F468\u200d\U0001F469 ", u"\u0915\u093e\u093f ", u"\u0915\u094d\u0937 ", u"\u1100\u1161\u11a8 ",
        u"\u0e01\u0e33 ", u"\uff8a\uff9e ", u"\U0001F1EB\U0001F1F7 ", u"\u00e9\u0323 ", u"office ", u"AVA "};
    static const std::vector<const char16_t *> right_to_left = {
        u"\u05e9\u05dc\u05d5\u05dd ", u"\u05e9\u05b4\u05d9\u05e8 ", u"\u0633\u0644\u0627\u0645 ",
        u"\u0645\u064e\u0631\u062d\u0628\u0627 ", u"\u0661\u0662 ", u"\u200f", u"\u0644\u200d ", u"\u200f\u0301",
        u"\u05d0"};
    static const std::vector<const char16_t *> brackets = {u"(", u")", u"[", u"]", u"{", u"}", u"\u00ab", u"\u00bb"};
    static const std::vector<const char16_t *> beyond = {u"\U00010900 ", u"\U0001E900\U0001E901 "};
    std::uniform_int_distribution<int> hundred(0, 99);
    auto any = [&](const std::vector<const char16_t *> &tokens) {
        return QString::fromUtf16(tokens[std::uniform_int_distribution<size_t>(0, tokens.size() - 1)(random)]);
    };
    QString line;
    while (line.size() < length) {
        const int roll = hundred(random);
        if (roll < 50)
            line += any(words);
        else if (roll < 75 || kind == 0)
            line += any(left_to_right);
        else if (kind == 2 && roll < 90)
            line += any(brackets);
        else if (kind == 3 && roll < 78)
            line += any(beyond);
        else
            line += any(right_to_left);
    }
    return line;
}

}  // namespace

TEST(TextPieces, RandomMixedLinesDrawnInPiecesAsWhole)
{
    Fixture f;
    std::mt19937 random(107);
    std::uniform_int_distribution<int> length(100, 600);
    int cut[4] = {};
    for (int i = 0; i < 64; i++) {
        const QString line = random_line(random, length(random), i % 4);
        expect_cut_as_whole(f, line, 40, "random" + std::to_string(i));
        cut[i % 4] += ZQ_text_piece_ends(line, Qt::LeftToRight, 40).size() > 1;
    }
    // Lines of either direction are cut (the kind beyond the first plane
    // mostly not: drawn whole).
    EXPECT_EQ(cut[0], 16);
    EXPECT_EQ(cut[1], 16);
    EXPECT_GE(cut[2], 14);
    EXPECT_LE(cut[3], 5);
}

// Lines long enough to be drawn in pieces, each with a place where a cut
// fell before: right before a mark of direction followed by a combining
// mark, or before a mark after a blank. Drawn by the viewport, they show
// about that place what they show whole.
TEST(TextPieces, LongLinesShowWhatTheyShowWholeWhereCutsFellBefore)
{
    Fixture f;
    auto times = [](const QString &text, int n) { return text.repeated(n); };
    const QString hebrew = QString::fromUtf16(u"\u05d0 "), marked = QString::fromUtf16(u"\u200e\u0301bravo ");
    const struct Case {
        const char *name;
        QString text;
        QString place;  // where the old cut fell: before its first occurrence
    } cases[] = {
        {"mixed, a mark of direction and a mark", hebrew + times("alpha ", 682) + marked + times("word ", 60),
         marked},
        {"left to right, a mark of direction and a mark", times("alpha ", 682) + marked + times("word ", 60),
         marked},
        {"left to right, a mark after a blank", times("alpha ", 682) + QString::fromUtf16(u"\u0301bravo ") +
                                                      times("word ", 60),
         QString::fromUtf16(u"\u0301bravo")},
        {"mixed, a long word, a mark of direction and a mark",
         hebrew + times("a", 4094) + marked + times("word ", 60), marked},
        {"left to right, a long word, a mark of direction and a mark", times("x", 4096) + marked + times("word ", 60),
         marked},
        // A kerned pair at a cut in a long word, and a line whose first
        // piece the font's metrics lay out right to left (its first letter
        // is), where a blank after a joiner is left out: the next piece
        // is drawn where the whole line puts it.
        // (Qt shapes a line in runs of 4096 at most, without kerning
        // between them: the second piece's cut lies elsewhere.)
        {"a kerned pair", times("x", 3000) + " " + times("x", 4095) + times("To", 20) + times(" word", 60), "To"},
        {"mixed, a joiner first", QString::fromUtf16(u"\u0644\u200d ") + times("alpha ", 700) + times("word ", 60),
         "word"},
        // No word at all: cut between digits and signs.
        {"digits and signs", times("1234567890,-", 400), "1234567890"},
        {"mixed, brackets", hebrew + times("(alpha) ", 511) + "abc " + times(marked + "(word) ", 60), marked},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.text.size(), 4096);
        int place = c.text.indexOf(c.place);
        if (place < 4000) place = c.text.indexOf(c.place, 4090);
        ASSERT_GT(place, 4000);
        const double left = std::floor(advance(f, c.text.left(place))) - WINDOW / 2;
        const QImage pieces = drawn(f, c.text, left, false), whole = drawn(f, c.text, left, true);
        EXPECT_TRUE(pieces == whole) << "differs from column " << first_difference(pieces, whole) - WINDOW / 2;
        EXPECT_GT(ZQ_text_piece_ends(c.text, Qt::LeftToRight).size(), 1u);
        // And about every cut made.
        expect_cut_as_whole(f, c.text, 4096, c.name, true);
    }
}

namespace {

// The line drawn from (0, BASELINE) on in an image as wide as it is: whole
// by a painter laying it out in the given direction, or by the viewport.
QImage drawn_all(Fixture &f, const QString &text, Qt::LayoutDirection direction, bool whole)
{
    QImage image((int)std::ceil(advance_in(f, text, direction)) + 20, HEIGHT, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setLayoutDirection(direction);
    if (whole) {
        painter.setFont(f.font.font);
        painter.setPen(QPen(f.black.color));
        painter.drawText(QPointF(0, BASELINE), text);
    } else {
        const QByteArray utf8 = text.toUtf8();
        f.vp->drawText(&painter, &f.font, 0, 300 - BASELINE, "sw", 0.0, utf8.constData(), 0, 0, 0, &f.black,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    return image;
}

// The line drawn in the given pieces, each laid out in its direction and
// placed as the viewport places them, as the whole line is drawn.
QImage drawn_in_pieces(Fixture &f, const QString &text, const std::vector<ZQ_TextPiece> &pieces,
                       Qt::LayoutDirection direction)
{
    QImage image((int)std::ceil(advance_in(f, text, direction)) + 20, HEIGHT, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(f.font.font);
    painter.setPen(QPen(f.black.color));
    double at = 0.0;
    for (size_t k = 0; k < pieces.size(); k++) {
        const ZQ_TextPiece &p = pieces[k];
        const QString part = text.mid(p.start, p.end - p.start);
        painter.setLayoutDirection(p.direction);
        painter.drawText(QPointF(at, BASELINE), part);
        at += advance_in(f, part, p.direction);
        if (k + 1 < pieces.size() && pieces[k + 1].start == p.end && pieces[k + 1].direction == p.direction) {
            const QString pair = text.mid(p.end - 1, 2);
            at += advance_in(f, pair, p.direction) - advance_in(f, pair.left(1), p.direction) -
                  advance_in(f, pair.mid(1), p.direction);
        }
    }
    return image;
}

// Whether the pieces cover the text once each.
bool covering(const QString &text, std::vector<ZQ_TextPiece> pieces)
{
    std::sort(pieces.begin(), pieces.end(),
              [](const ZQ_TextPiece &a, const ZQ_TextPiece &b) { return a.start < b.start; });
    int at = 0;
    for (const ZQ_TextPiece &p : pieces) {
        if (p.start != at || p.end <= p.start) return false;
        at = p.end;
    }
    return at == text.size();
}

// The case drawn by the viewport shows what it shows drawn whole by a
// painter laying it out in the case's direction; it is cut at least and
// at most as often as said.
struct LongCase {
    const char *name;
    Qt::LayoutDirection direction;
    QString text;
    size_t pieces;       // at least (1: drawn whole)
    size_t most = 1000;  // pieces at most
};

void expect_drawn_as_whole(Fixture &f, const LongCase &c)
{
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.text.size(), 4096);
    const std::vector<ZQ_TextPiece> pieces = ZQ_text_pieces(c.text, c.direction);
    EXPECT_TRUE(covering(c.text, pieces));
    EXPECT_GE(pieces.size(), c.pieces);
    EXPECT_LE(pieces.size(), c.most);
    const QImage by_viewport = drawn_all(f, c.text, c.direction, false);
    const QImage whole = drawn_all(f, c.text, c.direction, true);
    EXPECT_TRUE(by_viewport == whole) << "differs from column " << first_difference(by_viewport, whole) << " of "
                                      << whole.width() << " (" << pieces.size() << " pieces)";
}

QString times(const QString &text, int n)
{
    return text.repeated(n);
}

const QString hebrew_word = QString::fromUtf16(u"\u05e9\u05dc\u05d5\u05dd ");
const Qt::LayoutDirection ltr = Qt::LeftToRight, rtl = Qt::RightToLeft;

}  // namespace

// Long lines holding nothing written right to left, drawn by a painter
// laying them out right to left (an application or viewport written right
// to left), show what they show drawn whole: the blank or full stop at a
// piece's end, digits and signs before the first letter, a full stop
// after the last, brackets, tabs, letters written right to left beyond the
// first plane.
TEST(TextPieces, LongLinesDrawnRightToLeftAsWhole)
{
    Fixture f;
    const LongCase cases[] = {
        {"punctuation, right to left", rtl, times("alpha, beta. ", 350), 2},
        {"digits first, a full stop last, right to left", rtl, "2024-01-01 12, " + times("alpha beta ", 410) + "end.",
         4},
        {"kerned pairs and ligatures, right to left", rtl, times("To office fifty AV, ", 230), 2},
        {"brackets, right to left", rtl, "(12) " + times("(alpha) beta ", 340) + "x (note).", 1},
        {"brackets after the first letter, right to left", rtl, "x " + times("(alpha) beta ", 340) + "y.", 3},
        {"digits and signs only, right to left", rtl, times("1234567890,-", 350), 1},
        {"right-to-left letters beyond the first plane, right to left", rtl,
         times("alpha ", 500) + QString::fromUtf16(u"\U00010900\U00010901 ") + times("beta ", 300), 1},
        // Where the left-to-right run meets what comes before or after it:
        // digits or a percent sign next to a letter join its run, a pair
        // of brackets reaching across turns with its content, and digits
        // or a mark after the last letter are part of the run.
        {"digits next to the first letter, right to left", rtl, "12alpha " + times("beta gamma ", 380) + "end.", 1},
        {"a percent sign after the last digit, right to left", rtl, times("alpha beta ", 380) + "5%", 1},
        {"brackets about the first letter, right to left", rtl, "(12 alpha) " + times("beta gamma ", 380), 1},
        {"brackets about the last letter, right to left", rtl, times("alpha beta ", 380) + "(gamma)", 1},
        {"digits after the last letter, right to left", rtl, times("alpha beta ", 380) + "12", 2},
        {"a mark after the last letter, right to left", rtl,
         times("alpha beta ", 380) + QString::fromUtf16(u"e\u0301"), 2},
        {"a kerned pair where the run ends, right to left", rtl, "12 " + times("alpha beta ", 380) + "AT.", 3},
        {"tabs, right to left", rtl, times("alpha\tbeta ", 400), 1},
        // Separators of lines and paragraphs, a soft hyphen and other codes
        // of format before the first letter or after the last: the
        // painter draws past a separator and leaves a soft hyphen out.
        {"a line separator after the last letter, right to left", rtl,
         times("alpha beta ", 550) + QString::fromUtf16(u". \u2028 !!!!"), 2},
        {"a line separator before the first letter, right to left", rtl,
         QString::fromUtf16(u"1 \u2028 2 ") + times("alpha beta ", 550), 2},
        {"a paragraph separator after the last letter, right to left", rtl,
         times("alpha beta ", 550) + QString::fromUtf16(u". \u2029 !!"), 1},
        {"a soft hyphen last, right to left", rtl, times("alpha beta ", 550) + QString::fromUtf16(u".\u00ad"), 2},
        {"a soft hyphen first, right to left", rtl, QString::fromUtf16(u"\u00ad ") + times("alpha beta ", 550), 2},
        {"zero-width codes first and last, right to left", rtl,
         QString::fromUtf16(u"\u200b \u200c ") + times("alpha beta ", 550) + QString::fromUtf16(u". \u200b\u200d!"),
         2},
    };
    for (const LongCase &c : cases) expect_drawn_as_whole(f, c);
}

// Long lines drawn left to right show what they show whole: ligatures (fi,
// fl, ft) at a cut inside a word, tab stops after a cut, brackets holding
// a cut in a line mixing directions.
TEST(TextPieces, LongLinesDrawnLeftToRightAsWhole)
{
    Fixture f;
    const LongCase cases[] = {
        {"tabs", ltr, times("alpha\tbeta gamma ", 260), 2, 3},
        {"a tab after a long stretch", ltr, "a\tb " + times("alpha ", 700) + "\tx\ty\tend", 4},
        {"a long word, f before i", ltr, times("x", 4095) + times("fi", 300), 2},
        {"a long word, f before l", ltr, times("x", 4095) + times("fl", 300), 2},
        {"a long word, f before t", ltr, times("x", 4095) + times("ft", 300), 2},
        {"words of both directions, fi", ltr, times(hebrew_word + "fifty ", 380), 2},
        // Pairs of brackets holding a cut before a word, or one inside a
        // long word: each bracket alone in its piece would turn.
        {"a cut before a word inside brackets", ltr,
         QString::fromUtf16(u"\u05d0 (\u05d1 ") + times("abc ", 1100) + QString::fromUtf16(u") \u05d2 x"), 1},
        {"a cut inside a word inside brackets", ltr,
         QString::fromUtf16(u"\u05d0 (\u05d1 ") + times("a", 4200) + QString::fromUtf16(u" ) \u05d2 x"), 1},
        {"tabs in words of both directions", ltr, hebrew_word + times("alpha\tbeta ", 400), 1},
        // A stretch that cannot be cut for longer than a piece (letters
        // with marks) reaching a tab: the piece ends with the tab.
        {"a long stretch up to a tab", ltr,
         "a\tb " + times("il ", 1400) + times(QString::fromUtf16(u"i\u0301"), 2100) + "\tend\tx", 4},
    };
    for (const LongCase &c : cases) expect_drawn_as_whole(f, c);
}

// Random lines holding nothing written right to left, cut often, drawn in
// their pieces by a painter laying text out right to left show what the
// whole line shows; a piece length of 0 is taken as 1.
TEST(TextPieces, RandomLinesDrawnInPiecesRightToLeftAsWhole)
{
    Fixture f;
    std::mt19937 random(1107);
    std::uniform_int_distribution<int> length(100, 600);
    int cut = 0;
    for (int i = 0; i < 24; i++) {
        QString line = random_line(random, length(random), 0);
        if (i % 3 == 1) line = "12, (3) " + line;
        if (i % 3 == 2) line += "...";
        SCOPED_TRACE(line.toStdString());
        const std::vector<ZQ_TextPiece> pieces = ZQ_text_pieces(line, Qt::RightToLeft, 40);
        EXPECT_TRUE(covering(line, pieces));
        cut += pieces.size() > 1;
        const QImage in_pieces = drawn_in_pieces(f, line, pieces, Qt::RightToLeft);
        const QImage whole = drawn_all(f, line, Qt::RightToLeft, true);
        EXPECT_TRUE(in_pieces == whole) << "differs from column " << first_difference(in_pieces, whole);
    }
    EXPECT_GE(cut, 16);
    const QString line = QString("word ").repeated(20);
    EXPECT_EQ(ZQ_text_piece_ends(line, Qt::LeftToRight, 0), ZQ_text_piece_ends(line, Qt::LeftToRight, 1));
    EXPECT_GT(ZQ_text_piece_ends(line, Qt::LeftToRight, 0).size(), 10u);
}

// Short lines holding separators of lines, a soft hyphen or codes of
// format, drawn whole by a painter laying them out against their own
// direction and justified to the right or the middle, end where the anchor
// puts them: measured as the painter draws them (past a separator,
// without a soft hyphen).
TEST(TextPieces, ShortLinesAgainstTheirDirectionEndAtTheAnchor)
{
    Fixture f;
    const struct Case {
        const char *name;
        Qt::LayoutDirection direction;
        QString text;
    } cases[] = {
        {"a line separator", rtl, QString::fromUtf16(u"alpha bravo . \u2028 !!!!")},
        {"a paragraph separator", rtl, QString::fromUtf16(u"alpha bravo \u2029 WWW")},
        {"a soft hyphen last", rtl, QString::fromUtf16(u"alpha bravo charlie .\u00ad")},
        {"zero-width codes", rtl, QString::fromUtf16(u"\u200balpha \u200c\u200d bravo \u2028 W")},
        {"a line separator, left to right", ltr, QString::fromUtf16(u"\u05e9\u05dc\u05d5\u05dd . \u2028 WWW")},
    };
    const int anchor = 300;
    for (const Case &c : cases) {
        for (const char *justification : {"se", "s"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + justification);
            QImage image(400, 60, QImage::Format_ARGB32);
            image.fill(Qt::white);
            {
                QPainter painter(&image);
                painter.setLayoutDirection(c.direction);
                const QByteArray utf8 = c.text.toUtf8();
                f.vp->drawText(&painter, &f.font, anchor, 300 - 40, justification, 0.0, utf8.constData(), 0, 0, 0,
                               &f.black, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            }
            int lowest = image.width(), highest = -1;
            for (int x = 0; x < image.width(); x++)
                for (int y = 0; y < image.height(); y++)
                    if (image.pixel(x, y) != qRgb(255, 255, 255)) {
                        lowest = std::min(lowest, x);
                        highest = std::max(highest, x);
                    }
            ASSERT_GE(highest, 0);
            if (justification[1] == 'e') {
                EXPECT_LE(highest, anchor);
                EXPECT_GE(highest, anchor - 3);
            } else {
                EXPECT_NEAR((lowest + highest) / 2.0, anchor, 3.0);
            }
        }
    }
}

// A stretch with no other place to cut than between an f and the letter
// it joins (a run of f's, "fi" over and over) is cut once it is a piece
// longer than a piece, in either direction and in a line mixing both: it
// is not shaped whole (a long line of f's took seconds and hundreds of
// megabytes). A shorter one is still cut elsewhere only, as drawn above.
TEST(TextPieces, LongRunsOfJoiningLettersAreCut)
{
    const QString mixed = QString::fromUtf16(u"\u05d0 ");
    const struct Case {
        const char *name;
        QString text;
        Qt::LayoutDirection direction;
    } cases[] = {
        {"f's", times("f", 40000), ltr},
        {"fi", times("fi", 20000), ltr},
        {"ff after words", times("word ", 10) + times("f", 40000), ltr},
        {"f's, right to left", times("f", 40000), rtl},
        {"f's after a letter written right to left", mixed + times("f", 40000), ltr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ZQ_TextPiece> pieces = ZQ_text_pieces(c.text, c.direction, 4096);
        EXPECT_TRUE(covering(c.text, pieces));
        EXPECT_GE(pieces.size(), 5u);
        for (const ZQ_TextPiece &p : pieces) EXPECT_LE(p.end - p.start, 3 * 4096);
    }
    // Joined letters within twice a piece are not parted.
    const QString word = times("x", 4095) + times("f", 3000) + "x";
    EXPECT_EQ(ZQ_text_piece_ends(word, ltr, 4096), (std::vector<int>{7095, 7096}));
}

// Letters shaped together on either side of a cut land where the whole
// line puts them: a letter and the mark the font composes it with (y and
// a dot below), kerned otherwise than the letter alone; an f and the
// letter it joins, before or after the cut. In a line mixing directions,
// an f after a long stretch that had no place to cut (a pair of brackets)
// keeps the letter it joins.
TEST(TextPieces, LettersShapedTogetherAboutACutLandAsInTheWholeLine)
{
    Fixture f;
    const QString dot_below = QString::fromUtf16(u"y\u0323");
    const QString long_word = times("x", 3000) + " ";  // the second piece starts after it, at 3001
    const struct Case {
        const char *name;
        QString text;
        QString place;  // looked for from character 7000 on
        int cut;        // where in place a cut must fall, or -(where none may) - 1
    } cases[] = {
        {"a kerned letter, then one composed with its mark", long_word + times("x", 4095) + "T" + dot_below +
                                                                   times(" word", 60),
         "T" + dot_below, 1},
        {"a ligature before the cut", long_word + times("x", 4094) + "ffword" + times(" word", 60), "ffword", 2},
        {"a letter before a ligature", long_word + times("x", 4095) + "Afifty" + times(" word", 60), "Afifty", 1},
        {"mixed directions, a ligature after a long pair of brackets",
         QString::fromUtf16(u"\u05d0 (") + times("alpha ", 1400) + ") 12 fifty" + times(" word", 60), "fifty", -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int place = c.text.indexOf(c.place, 7000);
        ASSERT_GT(place, 7000);
        const std::vector<int> ends = ZQ_text_piece_ends(c.text, Qt::LeftToRight);
        const bool cut = std::find(ends.begin(), ends.end(), place + (c.cut >= 0 ? c.cut : -c.cut - 1)) != ends.end();
        EXPECT_EQ(cut, c.cut >= 0);
        const double left = std::floor(advance(f, c.text.left(place))) - WINDOW / 2;
        const QImage pieces = drawn(f, c.text, left, false), whole = drawn(f, c.text, left, true);
        EXPECT_TRUE(pieces == whole) << "differs from column " << first_difference(pieces, whole) - WINDOW / 2;
    }
}

namespace {

// The text with the fewest of two units put in at its mark ('#') that
// ends the pad at a distance from the last tab stop before it within
// [low, high) pixels (negative: before the next stop), as the line drawn
// whole lays it out; empty where none up to 40 of each does.
QString padded(Fixture &f, const QString &text, const QString &one, const QString &other, double low, double high)
{
    QImage device(1, 1, QImage::Format_ARGB32);
    const QFontMetricsF metrics(f.font.font, &device);
    const int mark = text.indexOf('#');
    const double stops = metrics.horizontalAdvance(QStringLiteral("\t"));
    const double base = metrics.horizontalAdvance(text.left(mark));
    const double a = metrics.horizontalAdvance(one), b = metrics.horizontalAdvance(other);
    auto after_stop = [&](double x) {
        const double from = std::fmod(x, stops);
        return low < 0 ? from - stops : from;
    };
    for (int total = 0; total <= 80; total++)
        for (int as = std::max(0, total - 40); as <= std::min(total, 40); as++) {
            if (after_stop(base + as * a + (total - as) * b) < low || after_stop(base + as * a + (total - as) * b) >= high)
                continue;
            // Checked on the line itself (no kerning among the pad).
            const QString pad = one.repeated(as) + other.repeated(total - as);
            QString line = text;
            line.replace(mark, 1, pad);
            const double end = after_stop(metrics.horizontalAdvance(line.left(mark + pad.size())));
            if (end >= low && end < high) return line;
        }
    return QString();
}

}  // namespace

// A tab in a piece of its own after a cut reaches the stop the whole
// line's tab reaches: with no kerning measured across it (the cut before
// it falls after a blank that starts just past a stop), and when it starts
// within 1/128 of the stops' distance before a stop (Qt goes on to the
// stop after it).
TEST(TextPieces, TabsAfterACutReachTheStopOfTheWholeLine)
{
    Fixture f;
    const QString marked = times(QString::fromUtf16(u"i\u0301"), 2100);  // no place to cut in it
    const struct Case {
        const char *name;
        QString text;
        QString one, other;  // the units of the pad at the mark
        double low, high;    // where the pad ends after (before) a stop
    } cases[] = {
        // Its blank ends 0.5 to 3 pixels past a stop.
        {"a tab cut off after a blank", marked + "# \tword" + times(" word", 60), QString::fromUtf16(u"i\u0301"),
         QString::fromUtf16(u"m\u0301"), -3.3, -0.8},
        {"a tab just before a stop", "a\t" + times("alpha ", 700) + "#\tend" + times(" word", 60), "i", " ", -0.6,
         -0.05},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = padded(f, c.text, c.one, c.other, c.low, c.high);
        ASSERT_FALSE(text.isEmpty());
        const int tab = text.indexOf('\t', 3);
        const std::vector<int> ends = ZQ_text_piece_ends(text, Qt::LeftToRight);
        // The tab is a piece of its own, or ends one that starts off a stop.
        EXPECT_NE(std::find(ends.begin(), ends.end(), tab + 1), ends.end());
        expect_drawn_as_whole(f, LongCase{c.name, ltr, text, 3});
    }
}

// Lines, or pieces of a long line, that start with a tab followed by a few
// hundred characters are drawn, as they are drawn whole (Qt's tight
// measure of such a text read past its glyphs and crashed the program).
TEST(TextPieces, LinesStartingWithATabAreDrawn)
{
    Fixture f;
    const struct Case {
        const char *name;
        QString text;
    } cases[] = {
        {"a short line", "\t" + times("alpha ", 100)},
        {"a long line", "\t" + times("alpha ", 1000)},
        {"a piece after two tabs", times("alpha ", 700) + "\t\t" + times("word ", 200)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage by_viewport = drawn_all(f, c.text, ltr, false);
        const QImage whole = drawn_all(f, c.text, ltr, true);
        EXPECT_TRUE(by_viewport == whole) << "differs from column " << first_difference(by_viewport, whole);
    }
}

// A long line mixing directions whose only places to cut lie between an f
// and the letter it joins, in short runs between digits ("ff1" over and
// over), is cut as the same line without the letter written right to left
// is, not shaped whole (sixteen megabytes of it took 430 MB and twice the
// time of the line in pieces).
TEST(TextPieces, LongMixedLinesOfShortJoinedRunsAreCut)
{
    // Cut at least every few pieces, so that the cost stays linear.
    const QString runs = times("ff1", 30000);
    for (const QString &text : {runs, QString::fromUtf16(u"\u05d0 ") + runs}) {
        const std::vector<ZQ_TextPiece> pieces = ZQ_text_pieces(text, ltr);
        EXPECT_TRUE(covering(text, pieces));
        EXPECT_GE(pieces.size(), 5u);
        int start = 0;
        for (int end : ZQ_text_piece_ends(text, Qt::LeftToRight)) {
            EXPECT_LE(end - start, 4 * 4096) << "a piece from " << start;
            start = end;
        }
    }
}
