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
