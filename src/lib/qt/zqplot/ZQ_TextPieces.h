// The pieces a long line of text is drawn in (see ZQViewportText.cpp): a
// line is shaped piece by piece so that its cost stays linear, and cut
// only where the pieces drawn side by side show what the whole line shows.
#ifndef ZQPLOT_ZQ_TEXTPIECES_H
#define ZQPLOT_ZQ_TEXTPIECES_H

#include <QString>
#include <Qt>

#include <vector>

// One piece: the characters from start to end, laid out in the direction
// given (which may differ from the painter's: the left-to-right middle of
// a line a right-to-left painter draws).
struct ZQ_TextPiece {
    int start;
    int end;
    Qt::LayoutDirection direction;
};

// The line's pieces in the order they are drawn from left to right, as a
// painter laying the line out in the given direction draws it; one piece
// for a line drawn whole. piece: the length a piece reaches before a cut
// is looked for (smaller in tests, to cut often; at least 1).
std::vector<ZQ_TextPiece> ZQ_text_pieces(const QString &text, Qt::LayoutDirection direction, int piece = 4096);

// The ends of those pieces in the text's order (the last is the text's
// length).
std::vector<int> ZQ_text_piece_ends(const QString &text, Qt::LayoutDirection direction, int piece = 4096);

#endif
