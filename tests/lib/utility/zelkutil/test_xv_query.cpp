// Query paths, database expressions on cached rows, sorting and views of
// the event cache, on a small generated catalogue and hand-made records.
#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "xv_fixture.h"

namespace {

// Holds one getValue answer: the return code (-1 until a call sets it), the kind code, and the raw
// result bytes. The accessors copy the leading bytes out with memcpy rather than casting the
// buffer. Kind 1 is read below with l(), kind 2 with d(), kind 3 as the text in buf, and kinds 4
// and 5 with p().
struct Value {
    int ret = -1;
    int type = 0;
    alignas(8) char buf[XV_VALUE_SIZE];
    long l() const
    {
        long v;
        memcpy(&v, buf, sizeof v);
        return v;
    }
    double d() const
    {
        double v;
        memcpy(&v, buf, sizeof v);
        return v;
    }
    void *p() const
    {
        void *v;
        memcpy(&v, buf, sizeof v);
        return v;
    }
};

// The kind code and the result bytes are written by getValue straight into the returned Value.
Value eval(XVClient &c, Table<XVEvent> *events, const std::string &path)
{
    Value v;
    v.ret = c.getValue(events, path, &v.type, v.buf);
    return v;
}

// Members are built in declaration order: xv needs cat.db and client needs xv, so reordering them
// would construct from unbuilt objects.
class XVQuery : public ::testing::Test {
  protected:
    SmallCatalogue cat{4, 12, 2};
    XVServer xv{cat.db, 0, -1, -1};
    XVClient client{&xv};
    std::shared_ptr<Table<XVEvent> > events;
    void SetUp() override
    {
        // The event table is fetched under the events lock; the shared_ptr keeps the test's
        // reference after the lock is released.
        client.grabEventsLock();
        events = client.getEvents();
        client.releaseEventsLock();
        // The catalogue was made with 4 events, the first SmallCatalogue argument.
        ASSERT_EQ(events->size(), 4u);
    }
};

}  // namespace

TEST_F(XVQuery, PathsAndKinds)
{
    Table<XVEvent> &ev = *events;
    struct Case {
        const char *path;
        int kind;  // -1: the path fails
    } cases[] = {
        {"events[0]", 4},
        {"events[row=2]", 4},
        {"events[evid=3]", 4},
        {"events", -1},
        {"events[]", -1},
        {"events[-1]", -1},
        {"events[ 1]", -1},
        {"events[4]", -1},
        {"events[orid=5]", -1},
        {"events[0].evid", 1},
        {"events[0].evid[1]", -1},
        {"events[0].evid.x", -1},
        {"events[0].lddate_view", 2},
        {"events[0].magtype", 3},
        {"events[0].origins", 5},
        {"events[0].origins[]", 5},
        {"events[0].origins.time", 2},
        {"events[0].origins.magnitudes[0]", -1},
        {"events[0].origins[x=prefor]", 5},
        {"events[0].origins[evid=1]", -1},
        {"events[1].origins[prefor].magnitudes[pref_magnitude]", 6},
        {"events[0].origins[0].magnitudes", -1},
        {"events[0].origins[0].magnitudes[0].magnitude", -1},
        {"events[0].origins[0].magnitudes[0]", 6},
        {"events[0].origins[0].magnitudes[3]", -1},
        {"events[0].record_event", 3},
        {"events[0].record_event{}", 3},
        {"events[0].record_event{evid}", 1},
        {"events[0].record_event{lddate}", 2},
        {"events[0].record_event{evname}", 3},
        {"events[0].record_origin{time}", -1},
        {"events[0].origins[0].record_origerr", 3},
        {"events[0].origins[0].record_origin{lat*2}", 2},
        {"events[0].origins[0].record_origin{time+0.5}", -1},
        // The user guide's examples: "." and "[" end the element, even in
        // braces; the ways around them.
        {"events[0].origins[0].record_origin{depth > 10.0}", -1},
        {"events[0].record_event{auth =~ /a[a-z]/}", -1},
        {"events[0].origins[0].record_origin{depth > 10}", 1},
        {"events[0].origins[0].record_origin{depth > 21/2}", 1},
        {"events[0].record_event{auth}", 3},
        {"events[0].origins[0].record_origin{", -1},
        {"events[0].origins[0].record_originx", -1},
        {"events[0].origins[0].record_origin{nosuchfield}", -1},
        {"events[0]..evid", 4},
        {"events[0].", 4},
        {"events[0]x", -1},
        {"events[0", -1},
        {"events[0][1]", -1},
        {"events[0].origins[0].TIME", -1},
        {"events[0]. evid", -1},
    };
    // A failing path must return -1; any other must return 0 with exactly the expected kind.
    for (const Case &c : cases) {
        Value v = eval(client, &ev, c.path);
        if (c.kind < 0) {
            EXPECT_EQ(v.ret, -1) << c.path;
        } else {
            EXPECT_EQ(v.ret, 0) << c.path;
            EXPECT_EQ(v.type, c.kind) << c.path;
        }
    }
    // Both the row key and the evid key land on the third event, so evid 3 sits at index 2 of this
    // catalogue.
    EXPECT_EQ(eval(client, &ev, "events[row=2]").p(), &ev[2]);
    EXPECT_EQ(eval(client, &ev, "events[evid=3]").p(), &ev[2]);
    EXPECT_EQ(eval(client, &ev, "events[0].evid").l(), ev[0].evid);
    EXPECT_EQ(eval(client, &ev, "events[0].record_event{evid}").l(), ev[0].evid);
    EXPECT_STREQ(eval(client, &ev, "events[0].record_event").buf, ev[0].record_event);
    EXPECT_EQ(eval(client, &ev, "events[0].origins.time").d(), ev[0].origins[0].time);
    // atof reads only the record's leading number, so the lat field is the first field of the
    // origin record.
    EXPECT_DOUBLE_EQ(eval(client, &ev, "events[0].origins[0].record_origin{lat*2}").d(),
                     2 * atof(ev[0].origins[0].record_origin));
    // The orid key selects by value: orid 2 is the event's second origin.
    EXPECT_EQ(eval(client, &ev, "events[0].origins[orid=2]").p(), &ev[0].origins[1]);
    // A key written as "x=prefor" resolves to the same origin as the bare prefor index.
    EXPECT_EQ(eval(client, &ev, "events[0].origins[x=prefor]").p(),
              eval(client, &ev, "events[0].origins[prefor]").p());
}

TEST(XVQueryParse, ElementsAndNesting)
{
    struct Case {
        const char *text;
        int ret;
        const char *name, *key, *val, *rest;
    } cases[] = {
        {"a[b[c]=d]", 0, "a", "b[c]", "d", ""},
        {"a[k=v=w]", 0, "a", "v", "w", ""},
        {"a.b", 0, "a", "", "", "b"},
        {"a[1].b", 0, "a", "", "1", "b"},
        {"record_origin{x}", 0, "record_origin{x}", "", "", ""},
        {"a[1]x", -1, "", "", "", ""},
        {"a[1", -1, "", "", "", ""},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        XVQueryToken t;
        // parse_query_token consumes one element and leaves in text what follows it, without the
        // dot. Per the cases, the key and value split at the last '=', so "a[k=v=w]" gives key "v"
        // and value "w". A braced expression stays part of the name.
        ASSERT_EQ(XVClient::parse_query_token(text, t), c.ret) << c.text;
        // On a failed parse neither the token nor the remaining text is checked.
        if (c.ret < 0) continue;
        EXPECT_EQ(t.name, c.name) << c.text;
        EXPECT_EQ(t.index_key, c.key) << c.text;
        EXPECT_EQ(t.index_val, c.val) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }
}

// Compiled expressions are cached per table and expression after their
// first success; a failed one is not kept.
TEST_F(XVQuery, CompileCache)
{
    Table<XVEvent> &ev = *events;
    // A compile failure leaves the expression cache empty.
    EXPECT_EQ(eval(client, &ev, "events[0].origins[0].record_origin{nosuchfield}").ret, -1);
    EXPECT_EQ(client.expressions_arr.size(), 0u);
    eval(client, &ev, "events[0].origins[0].record_origin{orid}");
    eval(client, &ev, "events[1].origins[0].record_origin{orid}");
    eval(client, &ev, "events[0].origins[0].record_origerr{orid}");
    // Three lookups give two entries: the same expression on a different event reuses the cached
    // one, while the origerr table gets its own entry.
    EXPECT_EQ(client.expressions_arr.size(), 2u);
    // The cached kind of "origin{orid}" is 1, the long kind.
    EXPECT_EQ(client.dbtype_arr.get("origin{orid}"), 1);
    EXPECT_EQ(eval(client, &ev, "events[1].origins[0].record_origin{orid}").l(),
              ev[1].origins[0].orid);

    DbCursor o1, o2;
    // Filling the second origin's cursor after the first overwrites the single scratch row of the
    // origin table. The first cursor therefore reads the second origin's orid, so the order of
    // these calls matters.
    client.getDbCursor(&ev[0].origins[0], &o1, nullptr);
    client.getDbCursor(&ev[1].origins[0], &o2, nullptr);
    long orid = 0;
    db_get_values(o1, NULL, "orid", &orid, (char *)NULL);
    EXPECT_EQ(orid, ev[1].origins[0].orid) << "one scratch row per table";
}

// The scratch cursors of the record tables are located once and reused:
// every call still fills the scratch row with the record given, for each
// table on its own, and a table the schema lacks is reported at every call.
TEST_F(XVQuery, ScratchCursorsAreReusedPerTable)
{
    Table<XVEvent> &ev = *events;
    // Three rounds make the later calls reuse the cursors located in the first round.
    for (int round = 0; round < 3; round++) {
        for (size_t i = 0; i < ev.size(); i++) {
            SCOPED_TRACE(i);
            XVOrigin &origin = ev[i].origins[0];
            DbCursor dborigin, dbevent;
            client.getDbCursor(&origin, &dborigin, nullptr);
            client.getDbCursor(&ev[i], &dbevent);
            long orid = 0, evid = 0, prefor = 0;
            // Each cursor must read back the record just given, not one left from an earlier event
            // or from the other table.
            ASSERT_EQ(db_get_values(dborigin, NULL, "orid", &orid, "evid", &evid, (char *)NULL), 0);
            EXPECT_EQ(orid, origin.orid);
            EXPECT_EQ(evid, ev[i].evid);
            ASSERT_EQ(db_get_values(dbevent, NULL, "evid", &evid, "prefor", &prefor, (char *)NULL), 0);
            EXPECT_EQ(evid, ev[i].evid);
            EXPECT_EQ(prefor, ev[i].prefor);
            DbCursor by_name;
            // Asking by table name and record text returns the origin table's scratch record too.
            client.getDbCursor("origin", origin.record_origin, &by_name);
            EXPECT_EQ(by_name.table, dborigin.table);
            EXPECT_EQ(by_name.record, DB_SCRATCH_RECORD);
        }
    }
    log_clear_queue(0);
    // Two calls check that the missing table is reported every time, not only on the first lookup.
    for (int k = 0; k < 2; k++) {
        DbCursor none;
        client.getDbCursor("nosuchtable", "", &none);
        EXPECT_EQ(none.table, DB_INVALID);
        // The queue text is handed to the caller, which frees it.
        char *text = log_queue_text(0);
        EXPECT_NE(std::string(text).find("nosuchtable"), std::string::npos) << "call " << k;
        free(text);
        log_clear_queue(0);
    }
}

// Texts are cut to the caller's buffer of XV_VALUE_SIZE bytes.
TEST_F(XVQuery, TextResultsFitTheBuffer)
{
    Table<XVEvent> &ev = *events;
    // A quoted literal in braces evaluates to itself as text, here 100 bytes longer than the
    // result buffer.
    std::string lit(XV_VALUE_SIZE + 100, 'x');
    std::string path = "events[0].record_event{\"" + lit + "\"}";
    // The guard bytes are laid out after the Value, so any write past its buffer would change
    // their 0x5a pattern.
    struct Guarded {
        Value v;
        char guard[64];
    } g;
    memset(g.guard, 0x5a, sizeof g.guard);
    g.v.ret = client.getValue(&ev, path, &g.v.type, g.v.buf);
    ASSERT_EQ(g.v.ret, 0);
    EXPECT_EQ(g.v.type, 3);
    // The text is cut to XV_VALUE_SIZE - 1 characters, leaving room for the terminating zero.
    EXPECT_EQ(strlen(g.v.buf), (size_t)XV_VALUE_SIZE - 1);
    for (char c : g.guard) EXPECT_EQ(c, 0x5a);
}

namespace {

// Copies a table into a vector so that EXPECT_EQ can compare and print it.
std::vector<int> V(const Table<int> &t)
{
    return std::vector<int>(t.begin(), t.end());
}

XVEvent made_event(long evid, double magnitude, const char *magtype)
{
    XVEvent e;
    e.evid = evid;
    e.magnitude = magnitude;
    // snprintf cuts a longer type to the magtype field and always ends it with a zero.
    snprintf(e.magtype, sizeof e.magtype, "%s", magtype);
    return e;
}

}  // namespace

TEST(XVSort, KeysOrdersAndViews)
{
    // The small catalogue is used only by the server, the client and the view below; the sorted
    // table t is built by hand.
    SmallCatalogue cat(2, 5, 1);
    XVServer xv(cat.db, 0, -1, -1);
    XVClient client(&xv);
    Table<XVEvent> t;
    t.push_back(made_event(1, 5.0, "mb"));
    t.push_back(made_event(2, NAN, "ml"));
    t.push_back(made_event(3, 3.0, "ms"));
    t.push_back(made_event(4, NAN, "mb"));
    t.push_back(made_event(5, 4.0, "mw"));
    // NaN keys: a valid order whatever their places (numbers ascending,
    // NaNs after them).
    Table<int> order = client.sort(&t, "magnitude", 0);
    ASSERT_EQ(order.size(), 5u);
    // Ascending magnitudes: index 2 (3.0), index 4 (4.0), index 0 (5.0), then the two NaN events,
    // indices 1 and 3, in either order.
    EXPECT_EQ(order[0], 2);
    EXPECT_EQ(order[1], 4);
    EXPECT_EQ(order[2], 0);
    EXPECT_TRUE((order[3] == 1 && order[4] == 3) || (order[3] == 3 && order[4] == 1));
    // A key that fails sorts first; reversed, last.
    XVOrigin o;
    o.time = 10.0;
    t[1].origins.push_back(o);
    o.time = 5.0;
    t[3].origins.push_back(o);
    // Events 0, 2 and 4 have no origins, so their key fails and they sort first; index 3 (time 5)
    // then precedes index 1 (time 10).
    order = client.sort(&t, "origins.time", 0);
    EXPECT_EQ(order[3], 3);
    EXPECT_EQ(order[4], 1);
    // Reversed, the times come first, 10 before 5, and the failed keys last.
    order = client.sort(&t, "origins.time", 1);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 3);
    // Texts compare by their first 31 characters.
    order = client.sort(&t, "magtype", 1);
    // Descending types: "mw" at index 4, then "ms" at index 2.
    EXPECT_EQ(order[0], 4);  // mw
    EXPECT_EQ(order[1], 2);  // ms
    // A query that does not parse: the natural order, even reversed.
    order = client.sort(&t, "events[", 1);
    EXPECT_EQ(V(order), (std::vector<int>{0, 1, 2, 3, 4}));

    // Views: identity at first, maps that stay inverse after a sort.
    client.grabEventsLock();
    std::unique_ptr<XVEventsTab> view(client.getEventsTab());
    client.releaseEventsLock();
    size_t n = view->events->size();
    ASSERT_EQ(n, 2u);
    // A new view has no selected row and identity maps.
    EXPECT_EQ(view->row, -1);
    EXPECT_EQ(V(view->row_to_index_tab), (std::vector<int>{0, 1}));
    client.sort(view.get(), "evid", 1);
    // Reversed by evid, row 0 shows index 1. The index-to-row map is the inverse, which for a swap
    // of two is the same list.
    EXPECT_EQ(V(view->row_to_index_tab), (std::vector<int>{1, 0}));
    EXPECT_EQ(V(view->index_to_row_tab), (std::vector<int>{1, 0}));
    // The first event sits on row 1 but keeps index 0.
    EXPECT_EQ(XVClient::findEvidRow(view.get(), (*view->events)[0].evid), 1);
    EXPECT_EQ(XVClient::findEvidIndex(view.get(), (*view->events)[0].evid), 0);
    EXPECT_EQ(XVClient::findEvidRow(view.get(), 424242), -1);
    // A null order puts the view back to the identity.
    XVClient::setEventsTabs(view.get(), nullptr);
    EXPECT_EQ(V(view->row_to_index_tab), (std::vector<int>{0, 1}));

    // Orders that are not permutations are refused: the identity stays.
    std::vector<std::vector<int> > bad_orders = {{0, 0}, {0, 2}, {1}, {}, {-1, 0}};
    for (auto &b : bad_orders) {
        Table<int> bad;
        bad.assign(b.begin(), b.end());
        // The sort leaves the maps reversed, so identity maps after the call show that the bad
        // order reset them rather than being applied.
        client.sort(view.get(), "evid", 1);
        XVClient::setEventsTabs(view.get(), &bad);
        EXPECT_EQ(V(view->row_to_index_tab), (std::vector<int>{0, 1}));
        EXPECT_EQ(V(view->index_to_row_tab), (std::vector<int>{0, 1}));
    }

    // A view over no origins table has empty maps.
    XVOriginsTab none(nullptr);
    EXPECT_TRUE(none.row_to_index_tab.empty());
    XVOriginsTab origins(&(*view->events)[0].origins);
    client.sort(&origins, "orid", 1);
    // Sorted by descending orid, the table's first origin lands on the last row, so its orid is
    // the lowest.
    EXPECT_EQ(XVClient::findOridRow(&origins, (*view->events)[0].origins[0].orid),
              (int)origins.origins->size() - 1);
}
