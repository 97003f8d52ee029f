// Texts of what a server sends, as the window shows them: numbers that are
// not finite get a mark instead of a text that reads as a value ("inf%", or
// "<Overflow>" for a rate that is not a number), very large ones a bounded
// width, and control characters in names and messages are made visible, so
// that a newline or ESC in a source's name does not make one row two lines
// or reach the screen raw.
#ifndef RUXSTATTEXT_H
#define RUXSTATTEXT_H

#include <QString>

namespace ruxstattext {

// The mark of a value that is not finite: "NaN", "Inf" or "-Inf".
QString notFinite(double value);
// value in fixed notation with decimals places; at a magnitude of 1e9 or
// more in exponent notation (as wide as a fixed one of 1e9 at most), and
// the mark when it is not finite.
QString fixed(double value, int decimals);
// epoch as text in a time format; the mark when it is not finite, and the
// number itself (as fixed() gives it) for a time that no calendar date
// shows, instead of a blank.
QString timeText(double epoch, const char *format);
// text with every control character (C0, DEL and C1) as "\xHH", and the
// line and paragraph separators as "\u2028" and "\u2029"; keepNewlines
// leaves line breaks as they are.
QString visible(const QString &text, bool keepNewlines = false);
// visible() of a server's text in the local encoding.
QString visibleLocal8Bit(const char *text);

} // namespace ruxstattext

#endif
