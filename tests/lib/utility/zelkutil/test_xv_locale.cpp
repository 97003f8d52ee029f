// The event cache and the event view under the user's locale: a real
// catalogue and a generated one (with associations, detections and their
// travel times and residuals) read and print the same under a decimal-comma locale (all of it, or
// LC_NUMERIC alone) as under the C locale.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../../platform/comma_locale.h"
#include "eventview_fixture.h"

namespace {

using comma_locale::under_each;

// Everything the server read, as its printed report, with the messages it
// queued; "failed: ..." when it could not read.
std::string read_and_print(const std::string &db)
{
    take_queue();
    XVServer xv(db, 0, -1, -1);
    std::string opened = take_queue();
    Table<XVEvent> events;
    int rc = read_all_events(xv, events, true);
    if (rc != 0 || events.size() == 0) return "failed (" + std::to_string(rc) + "): " + opened + take_queue();
    StdoutCapture out;
    XVServer::print(&events, "");
    return opened + out.take() + take_queue();
}

// A copy of the real catalogue with the schema beside it, so that each run
// reads the schema itself, as a program that starts under the locale does.
std::string copy_of_real_catalogue(const XVTempDir &dir)
{
    const std::string src = std::string(QV_SHARED_DATA) + "/css/events/sample_css";
    for (const char *t : {"event", "origin", "origerr", "netmag"})
        write_file(dir.file(std::string("cat.") + t), read_file(src + "." + t));
    write_file(dir.file("css3.0.schema"), read_file(std::string(QV_BUILD_DIR) + "/data/schemas/css3.0.schema"));
    write_file(dir.file("cat"), "schema css3.0\n");
    return dir.file("cat");
}

TEST(XVLocale, RealCatalogueReadsAsInTheCLocale)
{
    if (!std::filesystem::exists(std::string(QV_SHARED_DATA) + "/css/events/sample_css.event"))
        GTEST_SKIP() << "no shared data at " << QV_SHARED_DATA;
    std::vector<XVTempDir> dirs(comma_locale::modes().size());
    size_t k = 0;
    auto runs = under_each([&] {
        std::string db = copy_of_real_catalogue(dirs[k++]);
        std::string report = read_and_print(db);
        // The values themselves, beside the report.
        XVServer xv(db, 0, -1, -1);
        Table<XVEvent> events;
        std::string values;
        if (read_all_events(xv, events, false) == 0)
            for (auto &e : events) {
                char b[160];
                text_format(b, sizeof b, "%ld %.4f %.5f %.2f %s;", e.evid, e.origins.size() ? e.origins[0].time : 0.0,
                            e.lddate_event, e.magnitude, e.magtype);
                values += b;
            }
        take_queue();
        return std::vector<std::string>{report, values};
    });
    ASSERT_EQ(runs.size(), comma_locale::modes().size());
    ASSERT_EQ(runs[0][0].rfind("failed", 0), std::string::npos) << runs[0][0];
    EXPECT_NE(runs[0][0].find("magnitude          = 5.100000\n"), std::string::npos) << runs[0][0];
    EXPECT_NE(runs[0][0].find("lddate_origin      = -9999999999.999001\n"), std::string::npos) << runs[0][0];
    EXPECT_NE(runs[0][1].find(" 5.70 MW;"), std::string::npos) << runs[0][1];
    for (size_t m = 1; m < runs.size(); m++)
        EXPECT_EQ(runs[m], runs[0]) << comma_locale::mode_name(comma_locale::modes()[m]);
}

TEST(XVLocale, GeneratedCatalogueWithDetectionsReadsAsInTheCLocale)
{
    // Generated once, under the C locale: the generator is not under test.
    SmallCatalogue cat(6, 12, 4);
    auto runs = under_each([&] { return read_and_print(cat.db); });
    ASSERT_EQ(runs.size(), comma_locale::modes().size());
    ASSERT_EQ(runs[0].rfind("failed", 0), std::string::npos) << runs[0];
    EXPECT_NE(runs[0].find("presidual"), std::string::npos) << runs[0];
    EXPECT_EQ(runs[0].find(','), std::string::npos) << runs[0];
    for (size_t m = 1; m < runs.size(); m++)
        EXPECT_EQ(runs[m], runs[0]) << comma_locale::mode_name(comma_locale::modes()[m]);
}

// The event view: stations' distances and predicted times (travel-time
// expressions), detections near an origin and in a window with decimals.
TEST(XVLocale, EventViewTravelTimesAndWindows)
{
    SmallCatalogue cat(6, 12, 4);
    auto runs = under_each([&] {
        std::string out;
        char b[256];
        ZUEventView view;
        ItemList *events = nullptr;
        if (view.configure("dbname", cat.db.c_str(), nullptr) != 0 || view.refreshEvents(&events) != 0)
            return "failed: " + take_queue();
        double first = 0;
        for (long i = 0; i < list_count(events); i++) {
            ZUXVEvent *e = (ZUXVEvent *)list_get(events, i);
            if (view.refreshAssociations(e) != 0) out += "associations failed: " + take_queue();
            for (long k = 0; k < list_count(e->origins); k++) {
                ZUXVOrigin *o = (ZUXVOrigin *)list_get(e->origins, k);
                if (first == 0) first = o->time;
                if (view.refreshDetections(o, 1) != 0) out += "detections failed: " + take_queue();
                for (long j = 0; j < list_count(o->associations); j++) {
                    ZUXVAssociation *a = (ZUXVAssociation *)list_get(o->associations, j);
                    if (!a->station) continue;
                    text_format(b, sizeof b, "%s %.6f %.6f %.6f;", a->station->sta, a->station->distance,
                                a->station->ptime, a->station->stime);
                    out += b;
                }
                for (long j = 0; j < list_count(o->detections); j++) {
                    ZUXVDetection *d = (ZUXVDetection *)list_get(o->detections, j);
                    text_format(b, sizeof b, "d %s %.5f %.6f;", d->sta, d->time, d->presidual);
                    out += b;
                }
            }
        }
        ItemList *window = nullptr;
        if (view.refreshDetections(&window, first - 0.5, first + 7200.25) == 0) {
            text_format(b, sizeof b, "window %ld", list_count(window));
            out += b;
            ZUEventView::freeDetections(window);
        } else {
            out += "window failed: " + take_queue();
        }
        ZUEventView::freeEvents(events);
        return out + take_queue();
    });
    ASSERT_EQ(runs.size(), comma_locale::modes().size());
    EXPECT_EQ(runs[0].find("failed"), std::string::npos) << runs[0];
    EXPECT_NE(runs[0].find(';'), std::string::npos) << runs[0];
    EXPECT_EQ(runs[0].find("window 0"), std::string::npos) << runs[0];
    for (size_t m = 1; m < runs.size(); m++)
        EXPECT_EQ(runs[m], runs[0]) << comma_locale::mode_name(comma_locale::modes()[m]);
}

}  // namespace
