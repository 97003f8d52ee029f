// The taskbar: a row of small buttons drawn over a plot. Each button has
// one or more states; a state has a short label, colours, a description
// and action lines ("configure key value", optionally only with or without
// Shift held) that set settings of the taskbar's settings object. Maps and
// the event display register their own settings table into that object,
// so that their buttons reach their own settings.
//
// Buttons are defined by a parameter-file text (taskbar_buttons_definitions)
// and placed on the bar by a second one (taskbar_buttons), one line per
// button: name, justification, x and y position strings and an optional
// start state. A click on the highlighted button moves it to its next
// state; hovering over a button highlights it and shows its description in
// a pop-up; taskbar_set_state ("button:state") selects a state directly.
//
// The button texts are ZQText items kept out of the display list: the
// taskbar draws them and hands them their events. Events without a pointer
// position (key presses) are over no button.
//
// Texts longer than what the bar shows are cut: labels to 39 characters,
// colour and action texts to 511, the words of a button row to 127 (the
// justification to 7). An action given as an array, which has no order to
// run its lines in, refuses the state. Button records replaced by new
// definitions live on while the bar still shows them.
//
// Qt thread only; nothing is locked.
#ifndef ZQPLOT_ZQTASKBAR_H
#define ZQPLOT_ZQTASKBAR_H

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "ZQConfigure.h"
#include "ZQViewportItem.h"
#include "ZQ_Color.h"

class QEvent;
class QMouseEvent;
class QPainter;
class ZQTaskbar;
class ZQText;
class ZQTextPopup;
class ZQViewport;

struct ZqTaskbarButtonStateParams {
    double opacity = 1.0;
    int show_not_symbol = 0;
    int order = 0;
    QString name;         // empty for a button without a states array
    QString label;        // at most 39 characters
    QString description;
    QStringList actions;  // action lines, in order
    ZQ_Color fill_color;        // of the label
    ZQ_Color background_color;  // of the button
};

struct ZqTaskbarButtonParams {
    ZQTaskbar *owner = nullptr;
    int width = 0;  // 0 when not given
    int height = 0;
    ZQText *text = nullptr;  // made when placed on the bar; owned
    int index = 0;           // position in the bar
    int current_state = 0;
    QString description;     // text of the description pop-up
    QList<ZqTaskbarButtonStateParams> states;  // ascending order values
};

struct ZqTaskbar {
    int hover_index = -1;          // bar index of the highlighted button; -1 none
    ZQTextPopup *popup = nullptr;  // owned
    ZQ_Color taskbar_background;   // what "$BACKGROUND" state colours take
    QString definitions_text;      // last accepted taskbar_buttons_definitions
    QMap<QString, ZqTaskbarButtonParams *> buttons;  // by name
    QString buttons_text;          // last accepted taskbar_buttons
    QList<ZqTaskbarButtonParams *> bar;              // shown, in bar order
    // Records replaced by new definitions while the bar still showed them;
    // released once neither the name map nor the bar lists them.
    QList<ZqTaskbarButtonParams *> retired;
};

class ZQTaskbar final : public ZQViewportItem, public ZQConfigure {
  public:
    explicit ZQTaskbar(ZQViewport *viewport);
    // Not virtual: destroyed through this class. Deletes the button
    // records with their texts and the pop-up.
    ~ZQTaskbar();
    ZQTaskbar(const ZQTaskbar &) = delete;
    ZQTaskbar &operator=(const ZQTaskbar &) = delete;

    int init();

    // The button text under the pointer gets the event; 1 when there is
    // none (a highlighted button is then cleared).
    int processEvent(int kind, QEvent *event) override;
    // The highlighted button, if any, is no longer under the pointer: its
    // highlight and description go.
    void leaveHover();
    // Draws every bar button's text in bar order; 1 when one was drawn.
    int drawViewportItem(QPainter *painter) override;
    void setVisibility() override;

    // Texts of the bar buttons whose last drawn box holds the event's
    // position, the last bar button first; empty for events without a
    // position (key presses).
    QList<ZQText *> items(QMouseEvent *event);
    ZQText *findClosest(QEvent *event);

    // Selects a state of a named button by name, or else by its index
    // written as a whole number (empty text: 0); the index, or -1.
    int setStateIndex(QString button, QString state, ZqTaskbarButtonParams **button_out,
                      ZqTaskbarButtonStateParams **state_out);
    // Shows the state on its button and runs its actions with the event
    // (which may be null). The caller sets the current state. 0, or -1
    // when an action failed (each said at once).
    int setState(ZqTaskbarButtonParams *button, ZqTaskbarButtonStateParams *state, QMouseEvent *event);
    // "button:state"; 0 or -1 (message queued), -1 too when an action of
    // the state failed.
    int setState(QString request);

    // Releases replaced records that nothing lists any more.
    void releaseRetired();

    static ZU_ConfigureSpec configSpecs[];

    ZqTaskbar par;
};

int taskbar_button_callback(ZQText *text, int kind, QEvent *event, void *button);
// Runs a state's actions; 0, or -1 when one failed or named a setting the
// owner does not have (each said at once).
int taskbar_execute_command(ZqTaskbarButtonParams *button, ZqTaskbarButtonStateParams *state,
                            QMouseEvent *event);

int taskbar_parse_buttons_definitions(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record,
                                      int offset, void *object);
char *taskbar_print_buttons_definitions(ZU_ConfigureSpec *spec, ZU_ClientData data, char *record, int offset,
                                        void *object);
int taskbar_parse_buttons(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                          void *object);
char *taskbar_print_buttons(ZU_ConfigureSpec *spec, ZU_ClientData data, char *record, int offset, void *object);
int taskbar_parse_set_state(ZU_ConfigureSpec *spec, ZU_ClientData data, char *value, char *record, int offset,
                            void *object);

#endif
