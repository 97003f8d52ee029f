// The script's code runs on the Qt thread from inside Qt: a glyph, taskbar,
// viewport, widget or table callback, a change report, a pop-up's or a
// selection's callback. What it does with commands runs at once, there,
// and its caller goes on reading its own objects (a glyph container, a
// map of events, a viewport's item list, a table, a window) once it
// returns. A ZQScriptCall is held by every caller for as long as the
// script's code runs; while any is held, objects the script deletes lose
// their handles at once but are destroyed only once no script code is on
// the Qt thread's stack and Qt has left what it was doing. A command that
// runs a modal loop (a one-time dialog) holds one too: its dialog and the
// window it belongs to stay on the stack until the loop ends, whoever asks
// for their deletion meanwhile.
//
// While the Qt thread destroys such objects, no script code runs at all:
// a destructor is no place to hand control away. Qt hides a shown window
// from inside its destructor, and the hide reaches its descendants (a
// table then asks for its headers); code run from there could send
// commands that reach the half-destroyed widgets (an application-wide
// style sheet polishes every widget there is, and keeps a record of the
// dying one after it is gone). Every caller of the script's code asks
// refused() first and, when it is refused, goes on as if no callback were
// registered. Qt thread only.
//
// The script's code leaves errno as it found it: what a call inside it
// left there (ENOMEM, say) is the script's, not a sign that memory ran
// out in the drawing around it (ZQ_DrawingShort.h).
#ifndef ZQPLOT_ZQSCRIPTCALL_H
#define ZQPLOT_ZQSCRIPTCALL_H

#include <errno.h>

#include <functional>

class ZQScriptCall {
  public:
    ZQScriptCall() : errno_before(errno) { depth++; }
    ~ZQScriptCall()
    {
        depth--;
        errno = errno_before;
    }
    ZQScriptCall(const ZQScriptCall &) = delete;
    ZQScriptCall &operator=(const ZQScriptCall &) = delete;

    // True while the script's code is being run from inside Qt.
    static bool running() { return depth > 0; }
    // Runs destroy now when no script code runs; otherwise from the event
    // loop, once none does (a nested loop inside a callback puts it off
    // again). destroy must check that its object still exists.
    static void destroyWhenFree(const std::function<void()> &destroy);
    // The same for a change that Qt's code below a callback may be using
    // (a widget's style, which a paint or a polish under way holds on to):
    // it waits with the destructions, in order, but runs the script's code
    // as any command does. change must check that its object still exists.
    static void whenFree(const std::function<void()> &change);

    // True while objects are being destroyed: the script's code is not run.
    static bool refused() { return destroying > 0; }
    // Held around any other destruction of objects a script may have
    // callbacks on (the windows left when the server ends, dialogs).
    class Destroying {
      public:
        Destroying() { destroying++; }
        ~Destroying() { destroying--; }
        Destroying(const Destroying &) = delete;
        Destroying &operator=(const Destroying &) = delete;
    };

  private:
    int errno_before;
    static void retry();
    static void put_off(const std::function<void()> &what, bool destroys);
    static void run(const std::function<void()> &what, bool destroys);
    static int depth;
    static int destroying;
};

#endif
