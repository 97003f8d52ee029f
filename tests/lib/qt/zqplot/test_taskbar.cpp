// The taskbar on an offscreen viewport: button definitions and their
// description texts, button rows and start states, the set-state requests
// with their messages, actions with and without Shift, and clicks cycling
// the states of a button after the pointer moved onto it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <memory>
#include <stddef.h>
#include <string>
#include <vector>

#include "ZQTaskbar.h"
#include "ZQText.h"
#include "ZQTextPopup.h"
#include "ZQViewport.h"
#include "support_input.h"
#include "support_viewport.h"
#include "zelkutil.h"

using namespace zqtest;

namespace {

// The owner's settings, registered into the taskbar as a map would: every
// value an action sets is logged; "strict" refuses the value "bad".
struct OwnerRecord {
    std::vector<std::string> log;
};

int owner_parse(ZU_ConfigureSpec *spec, ZU_ClientData, char *value, char *record, int, void *)
{
    if (value == nullptr) return 0;
    OwnerRecord *r = reinterpret_cast<OwnerRecord *>(record);
    if (strcmp(spec->name, "strict") == 0 && strcmp(value, "bad") == 0) return -1;
    r->log.push_back(std::string(spec->name) + "=" + value);
    return 0;
}

ZU_CustomOption ownerOption = {owner_parse, nullptr, nullptr};
ZU_ConfigureSpec ownerSpecs[] = {
    {"custom", "zoom", nullptr, 0, ZU_CONFIGURE_NULL_OK, &ownerOption},
    {"custom", "mode", nullptr, 0, ZU_CONFIGURE_NULL_OK, &ownerOption},
    {"custom", "strict", nullptr, 0, ZU_CONFIGURE_NULL_OK, &ownerOption},
    {"end", nullptr, nullptr, 0, 0, nullptr},
};

const char *DEFINITIONS = R"(buttons_definitions &Arr{
    rt &Arr{
        description real-time processing
        states &Arr{
            none &Arr{
                order 0
                label Rt
                show_not_symbol yes
                description off
                background_color $BACKGROUND
                action configure mode none
            }
            rt &Arr{
                order 1
                label Rt
                description on
                action configure mode rt
            }
            rtp &Arr{
                order 1
                label RtE
                description with events
                fill_color red
                action &Tbl{
                    configure mode rtp
                    mod=shift configure zoom 2.0
                    mod=notshift configure zoom 1.1
                    configure strict bad
                    configure zoom after
                }
            }
        }
    }
    zoomin &Arr{
        label +
        description zoom in
        action &Tbl{
            mod=shift configure zoom 2.0
            mod=notshift configure zoom 1.1
            mod=ctrl configure zoom 3.0
            set zoom 4.0
            configure nosuchkey 1
        }
    }
}
)";

const char *ROWS = R"(buttons &Tbl{
    rt neb 1.0v-2 1.0v-30 rtp
    zoomin neb -1r-1 0r
}
)";

struct Bar {
    std::unique_ptr<ZQViewport> vp;
    ZQTaskbar *taskbar = nullptr;
    OwnerRecord owner;

    Bar()
    {
        ensureApplication();
        vp.reset(new ZQViewport(nullptr, 0, 0));
        vp->resize(400, 300);
        vp->configure("mleft", "50", "mright", "50", "mbottom", "25", "mtop", "25", NULL);
        vp->setScales();
        taskbar = new ZQTaskbar(vp.get());
        taskbar->setConfigureSpecs(ownerSpecs, (char *)&owner, "Owner", &owner, 0);
        takeErrors();
    }
    ~Bar()
    {
        delete taskbar;
        // The complaints a case provoked without reading them are its
        // own: the cases after it in the same process count theirs.
        takeErrors();
    }
    int set(const char *key, const char *value)
    {
        return taskbar->configure(key, value, (char *)nullptr);
    }
    std::string print(const char *key)
    {
        for (ZU_ConfigureSpec *s = ZQTaskbar::configSpecs; strcmp(s->type, "end") != 0; s++)
            if (strcmp(s->name, key) == 0) {
                char *text = s->customPtr->printProc(s, nullptr, (char *)&taskbar->par, 0, taskbar);
                std::string result = text ? text : "";
                free(text);
                return result;
            }
        return "?";
    }
    ZqTaskbarButtonParams *button(const char *name)
    {
        return taskbar->par.buttons.value(name, nullptr);
    }
    std::string stateName(const char *name)
    {
        ZqTaskbarButtonParams *b = button(name);
        return b->states.at(b->current_state).name.toStdString();
    }
    std::string log()
    {
        std::string all;
        for (const std::string &s : owner.log) all += s + ";";
        owner.log.clear();
        return all;
    }
    // Draws the bar, so that the buttons have boxes to hit.
    void draw()
    {
        QImage image(400, 300, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        taskbar->drawViewportItem(&painter);
    }
    QPoint centre(const char *name)
    {
        return button(name)->text->par.path->boundingRect().center().toPoint();
    }
    int mouse(QEvent::Type type, QPoint pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        Qt::MouseButton b = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(pos), b, b, modifiers);
        int kind = type == QEvent::MouseButtonPress ? 1 : type == QEvent::MouseMove ? 2 : 3;
        return taskbar->processEvent(kind, &event);
    }
};

TEST(Taskbar, DefinitionsMakeSortedStatesAndTheDescriptionText)
{
    Bar bar;
    EXPECT_EQ(bar.set("taskbar_background", "#00ff00"), 0);
    ASSERT_EQ(bar.set("taskbar_buttons_definitions", DEFINITIONS), 0) << takeErrors();
    ZqTaskbarButtonParams *rt = bar.button("rt");
    ASSERT_NE(rt, nullptr);
    ASSERT_EQ(rt->states.size(), 3);
    EXPECT_EQ(rt->states[0].name, "none");
    EXPECT_EQ(rt->states[1].name, "rt");
    EXPECT_EQ(rt->states[2].name, "rtp");
    EXPECT_EQ(rt->description.toStdString(),
              "real-time processing\n   not Rt - off\n   Rt - on\n   RtE - with events");
    // $BACKGROUND is copied now and does not follow later changes.
    EXPECT_EQ(rt->states[0].background_color.color, QColor(0, 255, 0));
    EXPECT_EQ(bar.set("taskbar_background", "blue"), 0);
    EXPECT_EQ(rt->states[0].background_color.color, QColor(0, 255, 0));
    EXPECT_EQ(rt->states[1].fill_color.color, QColor(Qt::black));
    EXPECT_EQ(rt->states[1].background_color.color, QColor(Qt::white));
    EXPECT_EQ(rt->states[2].actions.size(), 5);

    // A button without states: one nameless state, its own description.
    ZqTaskbarButtonParams *zoom = bar.button("zoomin");
    ASSERT_EQ(zoom->states.size(), 1);
    EXPECT_TRUE(zoom->states[0].name.isEmpty());
    EXPECT_EQ(zoom->description.toStdString(), "zoom in");
    EXPECT_EQ(bar.print("taskbar_buttons_definitions"), DEFINITIONS);
}

TEST(Taskbar, DefinitionErrorsCarryTheirMessages)
{
    struct Case {
        const char *text;
        const char *message;
    };
    const Case cases[] = {
        {"other 1\n", "taskbar_parse_buttons_definitions: parse_param(buttons_definitions) error.\n"},
        {"buttons_definitions &Arr{\n b 1\n}\n", "taskbar_parse_buttons_definitions: parse_param(b) error.\n"},
        {"buttons_definitions &Arr{\n b &Arr{\n  states x\n }\n}\n",
         "taskbar_parse_buttons_definitions: parse_param(b->states) error.\n"},
        {"buttons_definitions &Arr{\n b &Arr{\n  label L\n  action configure a b\n  width w\n }\n}\n",
         "taskbar_parse_buttons_definitions: parse_param(b->width) error.\n"},
        {"buttons_definitions &Arr{\n b &Arr{\n  action configure a b\n }\n}\n",
         "taskbar_parse_button_state: parse_param(label) error.\n"
         "taskbar_parse_buttons_definitions: taskbar_parse_button_state(b) error.\n"},
        {"buttons_definitions &Arr{\n b &Arr{\n  label L\n }\n}\n", "taskbar_parse_button_state: action not found.\n"},
        {"buttons_definitions &Arr{\n b &Arr{\n  states &Arr{\n   s1 &Arr{\n    label L\n    action x y z\n"
         "    visibility abc\n   }\n  }\n }\n}\n",
         "taskbar_parse_button_state: parse_param(visibility) error.\n"
         "taskbar_parse_buttons_definitions: taskbar_parse_button_state(s1) error.\n"},
        {"buttons_definitions &Arr{\n b &Arr{\n  label L\n  action x y z\n  order\n }\n}\n",
         "taskbar_parse_button_state: parse_param(order) error.\n"},
        {"buttons_definitions &Arr{\n b &Arr{\n  label L\n  action x y z\n  fill_color notacolour\n }\n}\n",
         "taskbar_get_color: Illegal color specification \"notacolour\"\n"
         "taskbar_parse_button_state: taskbar_get_color(notacolour) error.\n"},
    };
    for (const Case &c : cases) {
        Bar bar;
        EXPECT_EQ(bar.set("taskbar_buttons_definitions", DEFINITIONS), 0);
        EXPECT_EQ(bar.set("taskbar_buttons_definitions", c.text), -1) << c.text;
        std::string errors = takeErrors();
        EXPECT_NE(errors.find(c.message), std::string::npos) << c.text << "\n" << errors;
        // A failed value prints empty.
        EXPECT_EQ(bar.print("taskbar_buttons_definitions"), "") << c.text;
    }
    // Visibility 0 is read and changes nothing.
    Bar bar;
    EXPECT_EQ(bar.set("taskbar_buttons_definitions",
                      "buttons_definitions &Arr{\n b &Arr{\n  label L\n  action x y z\n  visibility 0\n }\n}\n"),
              0);
}

TEST(Taskbar, ButtonRowsPlaceTextsAndSelectStartStates)
{
    Bar bar;
    ASSERT_EQ(bar.set("taskbar_buttons_definitions", DEFINITIONS), 0);
    ASSERT_EQ(bar.set("taskbar_buttons", ROWS), 0) << takeErrors();
    ASSERT_EQ(bar.taskbar->par.bar.size(), 2);
    EXPECT_EQ(bar.stateName("rt"), "rtp");
    ZQText *rt = bar.button("rt")->text;
    EXPECT_STREQ(rt->par.text, "RtE");
    EXPECT_EQ(rt->par.color_text.color, QColor(Qt::red));
    // The start state's actions ran without an event: no mod= lines; the
    // refused value is reported and the next line still runs.
    EXPECT_EQ(bar.log(), "mode=rtp;zoom=after;");
    EXPECT_EQ(bar.button("zoomin")->text->par.relative, rt);
    EXPECT_EQ(bar.print("taskbar_buttons"), ROWS);

    struct Case {
        const char *row;
        const char *message;
        const char *state;  // rt's state after a good row
    };
    const Case cases[] = {
        {"rt neb 0 0", nullptr, "none"},
        {"rt neb 0 0 1", nullptr, "rt"},
        {"rt neb 0 0 0x2 extra words", nullptr, "rtp"},
        {"rt neb 0", "taskbar_parse_buttons: Cannot parse 'rt neb 0' from buttons: Need four or five fields\n",
         nullptr},
        {"xx neb 0 0", "taskbar_parse_buttons: Cannot find taskbar buttons definition for 'xx'\n", nullptr},
        {"rt neb 0 0 2x",
         "taskbar_parse_buttons: rt: Starting value of 2x outside of range of button states(3).\n", nullptr},
    };
    for (const Case &c : cases) {
        std::string text = std::string("buttons &Tbl{\n") + c.row + "\n}\n";
        int rc = bar.set("taskbar_buttons", text.c_str());
        std::string errors = takeErrors();
        if (c.message == nullptr) {
            EXPECT_EQ(rc, 0) << c.row << errors;
            EXPECT_EQ(bar.stateName("rt"), c.state) << c.row;
        } else {
            EXPECT_EQ(rc, -1) << c.row;
            EXPECT_NE(errors.find(c.message), std::string::npos) << c.row << "\n" << errors;
        }
    }
    bar.log();
    // New definitions alone leave the bar as it was.
    ASSERT_EQ(bar.set("taskbar_buttons", ROWS), 0);
    ASSERT_EQ(bar.set("taskbar_buttons_definitions", "buttons_definitions &Arr{\n b &Arr{\n  label B\n"
                                                     "  action x y z\n }\n}\n"),
              0);
    EXPECT_EQ(bar.taskbar->par.bar.size(), 2);
    bar.draw();
    ASSERT_EQ(bar.set("taskbar_buttons", "buttons &Tbl{\n b ne 0 0\n}\n"), 0);
    EXPECT_EQ(bar.taskbar->par.bar.size(), 1);
}

TEST(Taskbar, SetStateRequestsAndTheirMessages)
{
    Bar bar;
    ASSERT_EQ(bar.set("taskbar_buttons_definitions", DEFINITIONS), 0);
    ASSERT_EQ(bar.set("taskbar_buttons", ROWS), 0);
    bar.log();
    struct Case {
        const char *request;
        int rc;
        const char *state_or_message;
    };
    const Case cases[] = {
        {"rt:rt", 0, "rt"},
        // One of its actions fails: refused, the state kept.
        {"rt:rtp", -1, "ZQTaskber::setState: an action of 'rt:rtp' failed\n"},
        {"rt:1", 0, "rt"},
        {"rt:", 0, "none"},
        {"rt", -1, "ZQTaskber::setState: request must have one ':' character\n"},
        {"rt:rtp:x", -1, "ZQTaskber::setState: request must have one ':' character\n"},
        {"xx:1", -1, "ZQTaskber::setState: Cannot find 'xx' in buttons definitions\n"},
        {"rt:9", -1, "ZQTaskber::setState: Cannot find '9' in states list\n"},
    };
    for (const Case &c : cases) {
        std::string before = bar.stateName("rt");
        int rc = bar.set("taskbar_set_state", c.request);
        std::string errors = takeErrors();
        if (c.rc == 0) {
            EXPECT_EQ(rc, 0) << c.request << errors;
            EXPECT_EQ(bar.stateName("rt"), c.state_or_message) << c.request;
        } else {
            EXPECT_EQ(rc, -1) << c.request;
            EXPECT_NE(errors.find(c.state_or_message), std::string::npos) << c.request << "\n" << errors;
            EXPECT_EQ(bar.stateName("rt"), before) << c.request;
        }
    }
    // Unconditional lines only: the request has no event. Every action
    // runs, in order, past the one that fails; the request is refused and
    // the button shows the state it had.
    bar.log();
    EXPECT_EQ(bar.set("taskbar_set_state", "rt:rtp"), -1);
    // Its messages are taken here, not left to the next case.
    EXPECT_NE(takeErrors().find("an action of 'rt:rtp' failed"), std::string::npos);
    EXPECT_EQ(bar.log(), "mode=rtp;zoom=after;");
    EXPECT_EQ(bar.stateName("rt"), "none");
    EXPECT_STREQ(bar.button("rt")->text->par.text, "Rt");
}

TEST(Taskbar, ClicksCycleStatesOnlyAfterTheHover)
{
    Bar bar;
    ASSERT_EQ(bar.set("taskbar_buttons_definitions", DEFINITIONS), 0);
    ASSERT_EQ(bar.set("taskbar_buttons", ROWS), 0);
    bar.draw();
    bar.log();
    QPoint rt = bar.centre("rt");
    // Not highlighted yet: the press goes on, the state stays.
    EXPECT_EQ(bar.mouse(QEvent::MouseButtonPress, rt), 1);
    EXPECT_EQ(bar.stateName("rt"), "rtp");
    // The move highlights it and shows its description below the box.
    EXPECT_EQ(bar.mouse(QEvent::MouseMove, rt), 2);
    EXPECT_EQ(bar.taskbar->par.hover_index, 0);
    EXPECT_EQ(bar.button("rt")->text->par.highlighted, 1);
    EXPECT_EQ(bar.taskbar->par.popup->par.text, bar.button("rt")->description);
    QRectF box = bar.button("rt")->text->par.path->boundingRect();
    EXPECT_EQ(bar.taskbar->par.popup->par.position, QPoint((int)box.x(), (int)(box.y() + box.height())));
    // Three presses from rtp: none, rt, rtp.
    std::vector<std::string> seen;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(bar.mouse(QEvent::MouseButtonPress, rt), 2);
        seen.push_back(bar.stateName("rt"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"none", "rt", "rtp"}));
    EXPECT_EQ(bar.log(), "mode=none;mode=rt;mode=rtp;zoom=1.1;zoom=after;");

    // Shift-click on the zoom button: only the shift line, also with Control.
    QPoint zoom = bar.centre("zoomin");
    EXPECT_EQ(bar.mouse(QEvent::MouseMove, zoom), 2);
    EXPECT_EQ(bar.button("rt")->text->par.highlighted, 0);
    EXPECT_EQ(bar.taskbar->par.hover_index, 1);
    EXPECT_EQ(bar.mouse(QEvent::MouseButtonPress, zoom, Qt::ShiftModifier | Qt::ControlModifier), 2);
    EXPECT_EQ(bar.log(), "zoom=2.0;");
    EXPECT_EQ(bar.mouse(QEvent::MouseButtonPress, zoom), 2);
    EXPECT_EQ(bar.log(), "zoom=1.1;");

    // A key press has no position: over no button, so the highlight goes.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    EXPECT_EQ(bar.taskbar->processEvent(4, &key), 1);
    EXPECT_EQ(bar.taskbar->par.hover_index, -1);
    EXPECT_EQ(bar.button("zoomin")->text->par.highlighted, 0);
    // Nothing highlighted, nothing under the pointer: passed on.
    EXPECT_EQ(bar.mouse(QEvent::MouseMove, QPoint(5, 290)), 1);
}

// A pointer that leaves the viewport from a button at once sends no move
// over empty space: the leave itself takes the highlight and the
// description window away.
TEST(Taskbar, LeavingTheViewportEndsTheHover)
{
    Bar bar;
    ASSERT_EQ(bar.set("taskbar_buttons_definitions", DEFINITIONS), 0);
    ASSERT_EQ(bar.set("taskbar_buttons", ROWS), 0);
    bar.draw();
    EXPECT_EQ(bar.mouse(QEvent::MouseMove, bar.centre("rt")), 2);
    ASSERT_EQ(bar.button("rt")->text->par.highlighted, 1);
    render(bar.vp.get());
    // The paint opened the description's window.
    ASSERT_NE(bar.taskbar->par.popup->par.widget, nullptr);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(bar.vp.get(), &leave);
    EXPECT_EQ(bar.taskbar->par.hover_index, -1);
    EXPECT_EQ(bar.button("rt")->text->par.highlighted, 0);
    EXPECT_EQ(bar.taskbar->par.popup->par.widget, nullptr);
    // The next move over the button highlights it again.
    EXPECT_EQ(bar.mouse(QEvent::MouseMove, bar.centre("rt")), 2);
    EXPECT_EQ(bar.button("rt")->text->par.highlighted, 1);
}

TEST(Taskbar, DrawsTheButtonsInTheirStateColours)
{
    Bar bar;
    ASSERT_EQ(bar.set("taskbar_buttons_definitions",
                      "buttons_definitions &Arr{\n b &Arr{\n  label XX\n  action x y z\n"
                      "  background_color blue\n  width 30\n  height 20\n }\n}\n"),
              0);
    ASSERT_EQ(bar.set("taskbar_buttons", "buttons &Tbl{\n b neb 1.0v-2 1.0v-2\n}\n"), 0) << takeErrors();
    QImage image = render(bar.vp.get());
    ASSERT_NE(bar.button("b")->text->par.path, nullptr);
    QRectF box = bar.button("b")->text->par.path->boundingRect();
    ASSERT_GE(box.width(), 20);
    // Near the top right corner of the plot box, blue.
    EXPECT_GT(box.center().x(), 300);
    EXPECT_LT(box.center().y(), 60);
    QRgb corner = image.pixel(box.toRect().topLeft() + QPoint(2, 2));
    EXPECT_TRUE(near(corner, qRgb(0, 0, 255), 8)) << std::hex << corner;
}

}  // namespace
