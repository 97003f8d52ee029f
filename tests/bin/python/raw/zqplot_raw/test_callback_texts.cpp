// The callback texts of the _zqplot trampolines, byte for byte, and read
// back by the parameter parser that a receiving script's tools use: a text
// holding newlines, braces, quotes or '#' must come back unchanged.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <QColor>
#include <QVariant>
#include <atomic>
#include <new>
#include <random>
#include <string>

#include "XV.h"
#include "ZQEvent.h"
#include "ZQGlyph.h"
#include "_zqplot_texts.h"
#include "basekit.h"

// Operator new of this program, Qt's calls included, failing the Nth call
// while a count is armed (0: none), as it does when memory runs out. Every
// plain form is replaced, on malloc and free, so that no block made by one
// allocator is freed by another (a sanitizer checks the pairs).
std::atomic<long> new_fail_at{0};

namespace {

// While armed, fetch_sub counts down and only the call that takes the count from 1 to 0 fails, so
// new_fail_at = 3 fails the third allocation; later calls find 0 and succeed. A zero-size request
// asks malloc for one byte, so a non-null block comes back.
void *allocate(size_t size)
{
    if (new_fail_at.load() > 0 && new_fail_at.fetch_sub(1) == 1) return nullptr;
    return malloc(size != 0 ? size : 1);
}

}  // namespace

// The throwing forms turn a failed allocation into std::bad_alloc, as operator new must.
void *operator new(size_t size)
{
    if (void *p = allocate(size)) return p;
    throw std::bad_alloc();
}

void *operator new[](size_t size)
{
    if (void *p = allocate(size)) return p;
    throw std::bad_alloc();
}

// The nothrow forms hand a failed allocation back as null instead of throwing.
void *operator new(size_t size, const std::nothrow_t &) noexcept
{
    return allocate(size);
}

void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
    return allocate(size);
}

// All six delete forms shown release with free, matching the malloc behind every new form above.
void operator delete(void *p) noexcept
{
    free(p);
}

void operator delete[](void *p) noexcept
{
    free(p);
}

void operator delete(void *p, size_t) noexcept
{
    free(p);
}

void operator delete[](void *p, size_t) noexcept
{
    free(p);
}

void operator delete(void *p, const std::nothrow_t &) noexcept
{
    free(p);
}

void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    free(p);
}

namespace {

// Converts to std::string so gtest shows the expected and actual texts side by side when they
// differ.
std::string s(const QString &text)
{
    return text.toStdString();
}

// Builds an event with only the fields the texts are written from; fields left out stay 0 or the
// null point.
ZQEvent event(int kind, int buttons = 0, int modifiers = 0, QPointF pos = QPointF(), QPointF global = QPointF(),
              double delta = 0.0)
{
    ZQEvent e;
    e.kind = kind;
    e.buttons = buttons;
    e.modifiers = modifiers;
    e.pos = pos;
    e.globalPos = global;
    e.delta = delta;
    return e;
}

// Expected text of one zqevent block; both point tables default to 0.000, and points replaces the
// two tables together.
std::string block(const char *type, const char *button, const char *modifiers, const char *points = nullptr,
                  const char *delta = "0.000")
{
    std::string out = std::string("zqevent &Arr{\ntype ") + type + "\nbutton " + button + "\nmodifiers " +
                      modifiers + "\n";
    out += points ? points : "pt &Tbl{\n0.000\n0.000\n}\ngpt &Tbl{\n0.000\n0.000\n}\n";
    out += std::string("delta ") + delta + "\n}\n";
    return out;
}

// Parses a text and frees the result on destruction; get gives "<missing>" when the parse failed
// or the key is absent, so a bad text fails its own expectation rather than the run.
struct Parsed {
    ParamSet *set = nullptr;
    explicit Parsed(const QString &text) { EXPECT_EQ(param_parse_text(text.toUtf8().constData(), &set), 0) << s(text); }
    ~Parsed() { param_free(set); }
    std::string get(const char *key) const
    {
        const char *value = set ? param_get_string(set, key) : nullptr;
        return value ? value : "<missing>";
    }
    std::vector<std::string> list(const char *key) const
    {
        std::vector<std::string> out;
        ItemList *items = set ? param_get_list(set, key) : nullptr;
        for (long i = 0; i < list_count(items); i++) {
            const char *item = static_cast<const char *>(list_get(items, i));
            out.push_back(item ? item : "<null>");
        }
        // Each item is copied into a std::string before the list is freed.
        list_free(items, nullptr);
        return out;
    }
};

// State 1 is written as "initial", button 1 as "left", and every coordinate with three decimals.
TEST(CallbackTexts, TheDocumentedViewportPressAndButtonClick)
{
    ZQEvent press = event(1, 1, 0, QPointF(120, 45), QPointF(820, 345));
    EXPECT_EQ(s(python_zqplot_viewport_text(1, "picker", &press)),
              "qevstate initial\nclient_string picker\nzqevent &Arr{\ntype mousepress\nbutton left\n"
              "modifiers none\npt &Tbl{\n120.000\n45.000\n}\ngpt &Tbl{\n820.000\n345.000\n}\ndelta 0.000\n}\n");
    EXPECT_EQ(s(python_zqplot_button_callback_text("bar", "button:7", {"Apply"})),
              "client_string bar\nhandle button:7\ntext Apply\n");
}

// Kinds 1 to 9 have names and any other kind is "unknown"; buttons 1, 2 and 4 are left, right and
// middle, and a combination of them is "unknown"; Qt's shift and control modifier bits give
// "shift" and "control", and both together "unknown".
TEST(CallbackTexts, EventKindsButtonsModifiersAndStates)
{
    struct Case {
        ZQEvent e;
        std::string expected;
    } cases[] = {
        {event(4), block("keypress", "none", "none")},
        {event(5, 0, 0, QPointF(1.5, 2), QPointF(3, 4), -2), block("wheel", "none", "none",
                                                                   "pt &Tbl{\n1.500\n2.000\n}\ngpt &Tbl{\n3.000\n4.000\n}\n",
                                                                   "-2.000")},
        {event(1, 1, 0x02000000 | 0x04000000), block("mousepress", "left", "unknown")},
        {event(2, 1 | 2, 0x02000000), block("mousemove", "unknown", "shift")},
        {event(3, 4, 0x04000000), block("mouserelease", "middle", "control")},
        {event(6, 2), block("enter", "right", "none")},
        {event(7), block("leave", "none", "none")},
        {event(8), block("resize", "none", "none")},
        {event(9), block("paint", "none", "none")},
        {event(42), block("unknown", "none", "none")},
    };
    for (const Case &c : cases) EXPECT_EQ(s(python_zqplot_zqevent2str(&c.e)), c.expected);

    ZQEvent key = event(4);
    // States 0 to 5 have names; state 6 falls outside them and is written as "default", like state
    // 0.
    const char *states[] = {"default", "initial", "pan", "zoomin", "zoomout", "rlalon", "default"};
    for (int state = 0; state <= 6; state++)
        EXPECT_EQ(s(python_zqplot_viewport_text(state, "c", &key)),
                  std::string("qevstate ") + states[state] + "\nclient_string c\n" + block("keypress", "none", "none"));
}

TEST(CallbackTexts, GlyphTexts)
{
    // A glyph's default event_state is written as "initial"; an event_state with no name gives
    // "unknown", not "default" as for viewport states.
    ZqGlyph glyph;
    glyph.index = 4;
    ZQEvent enter = event(6);
    EXPECT_EQ(s(python_zqplot_glyph_text("pp", &enter, &glyph)),
              "client_string pp\n" + block("enter", "none", "none") + "zqglyph &Arr{\nstate initial\nindex 4\n}\n");
    glyph.event_state = 2;
    EXPECT_EQ(s(python_zqplot_glyph2str(&glyph, -1)), "zqglyph &Arr{\nstate pan\nindex 4\n}\n");
    glyph.event_state = 7;
    EXPECT_EQ(s(python_zqplot_glyph2str(&glyph, 9)), "zqglyph &Arr{\nstate unknown\nindex 4\n}\n");
    // Display mode 1 is "selected" and 0 "initial"; the glyph text with mode 5 below carries no
    // display_mode line at all.
    EXPECT_EQ(s(python_zqplot_mapevents_event_text("m", 1, nullptr)), "client_string m\ndisplay_mode selected\n");
    EXPECT_EQ(s(python_zqplot_mapevents_event_text("m", 0, nullptr)), "client_string m\ndisplay_mode initial\n");
    EXPECT_EQ(s(python_zqplot_mapevents_glyph_text("m", 5, &enter, &glyph, -1)),
              "client_string m\n" + block("enter", "none", "none") + "zqglyph &Arr{\nstate unknown\nindex 4\n}\n");
}

// The glyphs of a map of events carry the cached record they stand for;
// the texts name its rows.
TEST(CallbackTexts, MapeventsRecordLines)
{
    // A cached event with two origins; pref_origin = 1 picks the second, so the preferred-origin
    // line gives record 41.
    XVEvent cached;
    cached.recno_event = 12;
    cached.evid = 3001;
    cached.prefor = 77;
    XVOrigin first, preferred;
    first.recno_origin = 40;
    first.orid = 76;
    preferred.recno_origin = 41;
    preferred.orid = 77;
    cached.origins.push(first);
    cached.origins.push(preferred);
    cached.pref_origin = 1;

    ZqGlyph glyph;
    glyph.index = 2;
    glyph.client_data = &cached;
    // The type argument 0 gives "event", 1 "origin", 2 "association" and 3 "detection", and each
    // type writes the rows of its own record.
    EXPECT_EQ(s(python_zqplot_glyph2str(&glyph, 0)),
              "zqglyph &Arr{\nstate initial\nindex 2\ntype event\ndbevent_rec 12\nevid 3001\n"
              "dbpreforigin_rec 41\n}\n");
    // An index out of range falls back to the first origin; no origin or a
    // negative prefor gives no preferred-origin line.
    cached.pref_origin = 9;
    EXPECT_NE(s(python_zqplot_glyph2str(&glyph, 0)).find("dbpreforigin_rec 40\n"), std::string::npos);
    cached.prefor = -1;
    EXPECT_EQ(s(python_zqplot_glyph2str(&glyph, 0)).find("dbpreforigin_rec"), std::string::npos);
    // An event without origins: its prefor of 3 still gives no preferred-origin line.
    XVEvent bare;
    bare.recno_event = 5;
    bare.evid = 6;
    bare.prefor = 3;
    glyph.client_data = &bare;
    EXPECT_EQ(s(python_zqplot_glyph2str(&glyph, 0)),
              "zqglyph &Arr{\nstate initial\nindex 2\ntype event\ndbevent_rec 5\nevid 6\n}\n");

    glyph.client_data = &preferred;
    EXPECT_EQ(s(python_zqplot_glyph2str(&glyph, 1)),
              "zqglyph &Arr{\nstate initial\nindex 2\ntype origin\ndborigin_rec 41\norid 77\n}\n");
    XVAssociation association;
    association.recno_assoc = 7;
    association.recno_arrival = 8;
    association.recno_site = 9;
    glyph.client_data = &association;
    EXPECT_EQ(s(python_zqplot_glyph2str(&glyph, 2)),
              "zqglyph &Arr{\nstate initial\nindex 2\ntype association\ndbassoc_rec 7\ndbarrival_rec 8\n"
              "dbsite_rec 9\n}\n");
    XVDetection detection;
    detection.recno_detection = 10;
    detection.recno_site = 11;
    detection.presidual = 1.25;
    // The -999 residual is written like any other value, with three decimals.
    detection.sresidual = -999.0;
    glyph.client_data = &detection;
    EXPECT_EQ(s(python_zqplot_glyph2str(&glyph, 3)),
              "zqglyph &Arr{\nstate initial\nindex 2\ntype detection\ndbdetection_rec 10\ndbsite_rec 11\n"
              "presidual 1.250\nsresidual -999.000\n}\n");
    // A glyph without a record says only what it stands for.
    glyph.client_data = nullptr;
    EXPECT_EQ(s(python_zqplot_glyph2str(&glyph, 3)), "zqglyph &Arr{\nstate initial\nindex 2\ntype detection\n}\n");

    ZQEvent press = event(1, 1);
    glyph.client_data = &detection;
    // The glyph text of a map of events is the client string, the display mode, the event block
    // and then exactly the glyph's own text.
    EXPECT_EQ(s(python_zqplot_mapevents_glyph_text("m", 1, &press, &glyph, 3)),
              "client_string m\ndisplay_mode selected\n" + block("mousepress", "left", "none") +
                  s(python_zqplot_glyph2str(&glyph, 3)));

    // With a cached record given, the event text adds that record's evid.
    cached.evid = 3001;
    EXPECT_EQ(s(python_zqplot_mapevents_event_text("sel", 1, &cached)),
              "client_string sel\ndisplay_mode selected\nevid 3001\n");
}

TEST(CallbackTexts, ChangeReports)
{
    XVResponse report;
    report.database_reset = 0;
    report.events_changed = 1;
    report.detections_changed = 0;
    report.last_modified_event_changed = 1;
    report.last_modified_event_evid = 4242;
    // The flags come out as 0 or 1, and the changed events as a table, written as an empty table
    // when there are none.
    EXPECT_EQ(s(python_zqplot_mapevents_eventview_text("ev", &report)),
              "client_string ev\ndatabase_reset 0\nevents_changed 1\ndetections_changed 0\n"
              "last_modified_event_changed 1\nlast_modified_event_evid 4242\nexpanded_events_changed &Tbl{\n}\n");
    report.expanded_events_changed.push(4242);
    report.expanded_events_changed.push(17);
    report.expanded_events_erased.push(99);
    QString text = python_zqplot_mapevents_eventview_text("ev", &report);
    EXPECT_NE(s(text).find("expanded_events_changed &Tbl{\n4242\n17\n}\n"), std::string::npos) << s(text);
    // Parsed back, the table keeps its items in the order they were pushed.
    Parsed parsed(text);
    EXPECT_EQ(parsed.get("last_modified_event_evid"), "4242");
    EXPECT_EQ(parsed.list("expanded_events_changed"), (std::vector<std::string>{"4242", "17"}));
}

TEST(CallbackTexts, WidgetAndSpreadsheetLists)
{
    // A file dialog with no texts writes no text line; several texts make a table whose items each
    // keep the "text " prefix.
    EXPECT_EQ(s(python_zqplot_button_callback_text("fd", "filedialog:3", {})), "client_string fd\nhandle filedialog:3\n");
    EXPECT_EQ(s(python_zqplot_button_callback_text("fd", "filedialog:3", {"/a", "/b", "/c"})),
              "client_string fd\nhandle filedialog:3\ntext &Tbl{\ntext /a\ntext /b\ntext /c\n}\n");
    // One request item is written as a plain value, several as a table, and none leaves the
    // request line out.
    EXPECT_EQ(s(python_zqplot_spreadsheet_text("mytable", "spreadsheet:4_", {"data", "3 5"})),
              "client_string mytable\nhandle spreadsheet:4_\nrequest &Tbl{\ndata\n3 5\n}\n");
    EXPECT_EQ(s(python_zqplot_spreadsheet_text("t", "spreadsheet:4_", {"rowcount"})),
              "client_string t\nhandle spreadsheet:4_\nrequest rowcount\n");
    EXPECT_EQ(s(python_zqplot_spreadsheet_text("t", "spreadsheet:4_", {})), "client_string t\nhandle spreadsheet:4_\n");
}

// Each awkward text goes through three writers and must come back from the parser: as a single
// value, as items of a text table (with their prefix), and as a spreadsheet request item; the
// client string "c#1" also carries a '#'.
TEST(CallbackTexts, AwkwardTextsParseBackUnchanged)
{
    const char *texts[] = {"Apply",         "say \"hi\" {now}", "}",    "&Tbl{",       "&Arr{",  "two\nlines",
                           "50% # of\\all", " padded\t",        "{",    "a}\nb{\n}",   "\\n",    "x &Tbl{"};
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        Parsed one(python_zqplot_button_callback_text("c#1", "button:1", {text}));
        EXPECT_EQ(one.get("text"), text);
        EXPECT_EQ(one.get("client_string"), "c#1");
        Parsed many(python_zqplot_button_callback_text("c", "filedialog:2", {text, "plain", text}));
        std::vector<std::string> items = many.list("text");
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[0], std::string("text ") + text);
        EXPECT_EQ(items[1], "text plain");
        EXPECT_EQ(items[2], std::string("text ") + text);
        Parsed cell(python_zqplot_spreadsheet_text("t", "spreadsheet:1_", {"data", text}));
        items = cell.list("request");
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[1], text);
    }
    // Plain texts are not touched.
    EXPECT_EQ(s(python_zqplot_pf_value("a b.txt")), "a b.txt");
}

// Texts written as they are, without the parameter writer, must be exactly
// those the writer would leave unchanged: random texts of the characters
// the syntax treats specially, against the writer's own result.
TEST(CallbackTexts, ValuesAsTheWriterWritesThem)
{
    // Letters, a space, braces, '&', backslash, '#', the whitespace control characters, a
    // non-ASCII character and a NUL; the fixed seed makes any failure repeat the same way.
    const QString alphabet = QString::fromUtf8("a T{}&\t\\#\n\r\v\fl\xc3\xa9") + QChar(0);
    std::mt19937 random(4711);
    for (int round = 0; round < 20000; round++) {
        QString text;
        int length = random() % 7;
        for (int i = 0; i < length; i++) text += alphabet[int(random() % alphabet.size())];
        // One text in four starts with a table or array opener, which the writer has to keep from
        // being read as one.
        if (random() % 4 == 0) text = (random() % 2 ? "&Tbl{" : "&Arr{") + text;
        QByteArray bytes = text.toUtf8();
        ParamSet *node = param_new_string(bytes.constData());
        char *written = param_to_text(node);
        param_free(node);
        ASSERT_NE(written, nullptr);
        QByteArray expected(written);
        free(written);
        // The writer ends its text with a newline, which is dropped to compare the bare value.
        if (expected.endsWith('\n')) expected.chop(1);
        // A NUL ends the C text the writer is given.
        ASSERT_EQ(s(python_zqplot_pf_value(text)), s(QString::fromUtf8(expected))) << bytes.toPercentEncoding().constData();
    }
}

TEST(CallbackTexts, SpreadsheetReplies)
{
    bool bad = false;
    // Data, header and sort replies come back as strings; a missing header reply gives an empty
    // string, not an invalid variant.
    EXPECT_EQ(python_zqplot_spreadsheet_value("data", "r1", true, &bad), QVariant(QString("r1")));
    EXPECT_EQ(python_zqplot_spreadsheet_value("headerdata", "", false, &bad), QVariant(QString("")));
    EXPECT_EQ(python_zqplot_spreadsheet_value("sort", "sort_ok", true, &bad), QVariant(QString("sort_ok")));
    // Colour replies are parsed by QColor, by hex or by name ("green" is 0,128,0); "default", an
    // empty reply, an unknown name or no reply give an invalid variant.
    QVariant red = python_zqplot_spreadsheet_value("foreground", "#ff0000", true, &bad);
    EXPECT_EQ(red.value<QColor>(), QColor(255, 0, 0));
    EXPECT_EQ(python_zqplot_spreadsheet_value("background", "green", true, &bad).value<QColor>(), QColor(0, 128, 0));
    for (const char *reply : {"default", "", "no-such-colour"})
        EXPECT_FALSE(python_zqplot_spreadsheet_value("foreground", reply, true, &bad).isValid()) << reply;
    EXPECT_FALSE(python_zqplot_spreadsheet_value("background", "x", false, &bad).isValid());

    struct {
        const char *reply;
        bool have;
        int value;
        bool unparsable;
    } numbers[] = {{"0x10", true, 16, false}, {"010", true, 8, false}, {"12", true, 12, false},
                   {"", true, 0, false},      {"", false, 0, false},   {"3 ", true, 0, true},
                   {"x", true, 0, true},      {"99999999999", true, 0, true}};
    for (const auto &n : numbers) {
        QVariant v = python_zqplot_spreadsheet_value("accentuated", n.reply, n.have, &bad);
        EXPECT_EQ(bad, n.unparsable) << n.reply;
        if (n.unparsable)
            EXPECT_FALSE(v.isValid()) << n.reply;
        else
            EXPECT_EQ(v, QVariant(n.value)) << n.reply;
    }
    // Kinds without a reply rule, known or not, give an invalid variant.
    EXPECT_FALSE(python_zqplot_spreadsheet_value("hoover", "anything", true, &bad).isValid());
    EXPECT_FALSE(python_zqplot_spreadsheet_value("selection_changed", "1", true, &bad).isValid());
    // Kinds the table never asks for (its size is the script's reset) have
    // no answer, and a reply to them is never complained about.
    for (const char *kind : {"rowcount", "rowcount_total", "columncount", "headersize"}) {
        for (const char *reply : {"7", "x"}) {
            // bad starts true so that the call is seen to clear it.
            bad = true;
            EXPECT_FALSE(python_zqplot_spreadsheet_value(kind, reply, true, &bad).isValid()) << kind << " " << reply;
            EXPECT_FALSE(bad) << kind << " " << reply;
        }
    }
}

TEST(CallbackTexts, ColourReplyWhoseConversionFindsNoMemoryLeavesTheReplyWhole)
{
    // Each allocation of the colour's conversion failing in turn: the
    // shortage reaches the caller or the colour comes back, and the reply
    // the script gave is still there to be freed once (a variant half
    // converted once freed the reply's text).
    bool bad = false;
    // Once unarmed first: Qt registers its conversions at the first.
    EXPECT_EQ(python_zqplot_spreadsheet_value("foreground", "#ff0000", true, &bad).value<QColor>(), QColor(255, 0, 0));
    // Set once an armed count is still positive after the call, that is once the call made fewer
    // than n allocations and so ran with none failing; the loop then stops.
    bool reached_end = false;
    for (long n = 1; n <= 20 && !reached_end; n++) {
        // A fresh reply each round, read and copied after the call to show that its text outlived
        // any failure.
        const QString reply = QString::fromUtf8("#ff0000").repeated(1);
        bool thrown = false;
        QVariant colour;
        new_fail_at = n;
        try {
            colour = python_zqplot_spreadsheet_value("foreground", reply, true, &bad);
        } catch (const std::bad_alloc &) {
            thrown = true;
        }
        // Disarmed before the checks, so gtest's own allocations cannot be the ones that fail.
        reached_end = new_fail_at.exchange(0) > 0;
        EXPECT_EQ(s(reply), "#ff0000") << n;
        EXPECT_EQ(s(QString(reply)), "#ff0000") << n;
        if (!thrown) {
            EXPECT_EQ(colour.value<QColor>(), QColor(255, 0, 0)) << n;
        }
    }
    // The conversion must finish with no failure within twenty armed rounds, so it makes fewer
    // than twenty allocations.
    EXPECT_TRUE(reached_end);
}

}  // namespace
