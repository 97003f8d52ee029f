#ifndef ZQ_PAINTGUARD_H
#define ZQ_PAINTGUARD_H

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <new>
#include <stdlib.h>

#include "ZQ_DrawingShort.h"
#include "zuerror.h"

// Runs a widget's paint at the toolkit's own boundary: memory running out
// in it stops there instead of unwinding through Qt's frames to the
// application's event catch. The shortage is said once until a paint of
// the same kind succeeds again, and the widget is painted again a little
// later, when memory may be back. Painters made inside paint are ended by
// paint itself (ZQ_dispose_painter), never by unwinding.
//
// Whatever memory cut short is counted (ZQ_note_drawing_short), so that a
// print or an image made of the widget is refused rather than handed back
// with rows missing. That covers both a throw caught here and a shortage
// that code of ours called from inside Qt's paint (a delegate, a model, a
// paint engine) noted and returned from: those never throw, since Qt's
// frames between them and this catch run no cleanup and would leave the
// painter's state behind. A call into Qt made inside paint (a base class's
// paint, a render) goes through ZQ_through_qt: this catch is for the
// widget's own frames only.
// A failed allocation that came out of Qt's own frames (a base class's
// paint, a render): those frames run no cleanup, so the painter they began
// is never ended and stays attached to the widget and to the painter of
// any render under way. Caught and gone on from, every later print of the
// window would be an empty page reported done and the next paint or resize
// would end in a crash on the dangling painter; the process ends here
// instead, at once and saying why. Code of ours that Qt calls under such a
// call (delegates, models, paint engines, paints of child widgets) notes
// its own shortages and returns, so only Qt's own allocations come here.
[[noreturn]] inline void ZQ_short_inside_qt(const char *where) noexcept
{
    zu_complain(0, "%s: out of memory inside Qt's drawing, which leaves its painter unfinished; "
                   "the process ends.\n", where);
    abort();
}

// Runs a call into Qt that calls back into code of ours (see above).
template <class Call>
void ZQ_through_qt(const char *where, Call &&call) noexcept
{
    try {
        call();
    } catch (const std::bad_alloc &) {
        ZQ_short_inside_qt(where);
    }
}

template <class Paint>
void ZQ_guarded_paint(QWidget *widget, const char *where, Paint &&paint) noexcept
{
    static bool said = false;  // one per kind of widget (Qt thread only)
    const unsigned long short_before = ZQ_drawings_short();
    try {
        paint();
        if (ZQ_drawings_short() == short_before) {
            said = false;
            return;
        }
    } catch (const std::bad_alloc &) {
        ZQ_note_drawing_short();
    }
    if (!said) zu_complain(0, "%s: out of memory; drawn again later.\n", where);
    said = true;
    try {
        QPointer<QWidget> later(widget);
        QTimer::singleShot(200, widget, [later] {
            if (!later.isNull()) later->update();
        });
    } catch (const std::bad_alloc &) {
    }
}

#endif
