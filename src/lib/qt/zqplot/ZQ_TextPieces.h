// The pieces a long line of text is drawn in (see ZQViewportText.cpp): a
// line is shaped piece by piece so that its cost stays linear, and cut
// only where the pieces drawn side by side show what the whole line shows.
#ifndef ZQPLOT_ZQ_TEXTPIECES_H
#define ZQPLOT_ZQ_TEXTPIECES_H

#include <QString>
#include <Qt>

#include <vector>

// The ends of the line's pieces, in the text's order (the last is the
// text's length), as a painter laying the line out in the given direction
// draws it; one end for a line drawn whole. piece: the length a piece
// reaches before a cut is looked for (smaller in tests, to cut often).
std::vector<int> ZQ_text_piece_ends(const QString &text, Qt::LayoutDirection direction, int piece = 4096);

#endif
