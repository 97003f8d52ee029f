// The origins map over a generated catalogue: error-ellipse geometry
// checked numerically, the drawing order of the origins (plain, with a
// moment tensor, preferred) with their ellipses under them, the exact
// origin pop-up, and selection by pointing at an origin.
#include <math.h>

#include <QImage>

#include "ZQPolyline.h"
#include "ZQTextPopup.h"
#include "geodesy.h"
#include "support_input.h"
#include "test_drawevent_fixture.h"

using namespace zqtest;

namespace {

const double D2R = M_PI / 180.0;

// Distance (km) and azimuth (degrees) from the centre to a point.
void fromCentre(double lat, double lon, const ZQ_XY &p, double *km, double *az)
{
    double d, a;
    geo_distance(lat * D2R, lon * D2R, p.y * D2R, p.x * D2R, &d, &a);
    *km = geo_deg_to_km(d / D2R);
    *az = a / D2R;
}

double itemNumber(const ZqGraphicsContextItem &item)
{
    double v = 0.0;
    ZQGraphicsContext::getValue(&item, &v);
    return v;
}

}  // namespace

TEST(DrawOriginsEllipse, GeometryOfTheErrorEllipse)
{
    struct Case {
        double lat, lon, smajax, sminax, strike;
        int n, points;
    } cases[] = {
        {10.0, 20.0, 20.0, 10.0, 30.0, 0, 361},
        {-45.0, 170.0, 20.0, 10.0, 300.0, 9, 361},
        {60.0, -10.0, 8.0, 3.0, 0.0, 36, 37},
    };
    for (const Case &c : cases) {
        QList<ZQ_XY> *p = ZQDrawOrigins::makeErrorEllipse(c.lat, c.lon, c.smajax, c.sminax, c.strike, c.n);
        ASSERT_EQ(p->size(), c.points);
        int n = c.points - 1;
        EXPECT_DOUBLE_EQ(p->first().x, p->last().x);
        EXPECT_DOUBLE_EQ(p->first().y, p->last().y);
        double km, az;
        // theta 0: the minor semi-axis towards strike + 90.
        fromCentre(c.lat, c.lon, p->at(0), &km, &az);
        EXPECT_NEAR(km, c.sminax, 1e-6);
        EXPECT_NEAR(remainder(az - (c.strike + 90.0), 360.0), 0.0, 1e-6);
        // theta 90: the major semi-axis along the strike (strike + 180).
        fromCentre(c.lat, c.lon, p->at(n / 4), &km, &az);
        EXPECT_NEAR(km, c.smajax, 1e-6);
        EXPECT_NEAR(remainder(az - (c.strike + 180.0), 360.0), 0.0, 1e-6);
        // theta 180 and 270: the opposite ends.
        fromCentre(c.lat, c.lon, p->at(n / 2), &km, &az);
        EXPECT_NEAR(km, c.sminax, 1e-6);
        fromCentre(c.lat, c.lon, p->at(3 * n / 4), &km, &az);
        EXPECT_NEAR(km, c.smajax, 1e-6);
        // Every point lies on the ellipse r(theta).
        for (int i = 0; i <= n; i++) {
            double theta = 2.0 * M_PI * i / n;
            double want = c.smajax * c.sminax /
                          sqrt(pow(c.sminax * sin(theta), 2) + pow(c.smajax * cos(theta), 2));
            fromCentre(c.lat, c.lon, p->at(i), &km, &az);
            ASSERT_NEAR(km, want, 1e-6) << i;
        }
        delete p;
    }
    // Null axes (-1 each): a circle of 1 km.
    QList<ZQ_XY> *p = ZQDrawOrigins::makeErrorEllipse(5.0, 5.0, -1.0, -1.0, 0.0, 0);
    ASSERT_EQ(p->size(), 361);
    for (const ZQ_XY &q : *p) {
        double km, az;
        fromCentre(5.0, 5.0, q, &km, &az);
        ASSERT_NEAR(km, 1.0, 1e-9);
    }
    delete p;
    // A zero axis gives a flat ellipse of finite points, not numbers that
    // are none.
    p = ZQDrawOrigins::makeErrorEllipse(5.0, 5.0, 0.0, 4.0, 0.0, 0);
    for (const ZQ_XY &q : *p) {
        ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y));
        double km, az;
        fromCentre(5.0, 5.0, q, &km, &az);
        ASSERT_LE(km, 4.0 + 1e-9);
    }
    delete p;
}

class DrawOrigins : public EventMapTest {
  protected:
    // An event of three origins: a plain one, one with a moment tensor and
    // the preferred one without; origins 0 and 2 have error rows.
    XVEvent threeOrigins(long *plain, long *with_mt, long *preferred)
    {
        Table<XVEvent> *t = me->store.events_table;
        XVMoment moment;
        bool have_mt = false;
        long evid = -1;
        for (XVEvent &e : *t) {
            for (XVOrigin &o : e.origins)
                if (!o.moments.empty() && !have_mt) {
                    moment = o.moments[0];
                    have_mt = true;
                }
            if (e.origins.size() == 2 && evid < 0) evid = e.evid;
        }
        EXPECT_TRUE(have_mt);
        EXPECT_GE(evid, 0);
        XVEvent e = expanded(evid);
        XVOrigin a = e.origins[0], b = e.origins[1];
        XVOrigin c = a;
        // Error rows: on the plain origin and the preferred one only.
        XVOrigin with_err = a.recno_origerr >= 0 ? a : b;
        EXPECT_GE(with_err.recno_origerr, 0);
        auto set = [&](XVOrigin &o, long orid, double lat, double lon, bool err) {
            o.orid = orid;
            editRow("origin", o.record_origin, sizeof o.record_origin, [&](DbCursor cur) {
                db_put_values(cur, NULL, "orid", orid, "lat", lat, "lon", lon, (char *)NULL);
            });
            o.moments.clear();
            o.pref_moment = -1;
            if (err) {
                o.recno_origerr = with_err.recno_origerr;
                memcpy(o.record_origerr, with_err.record_origerr, sizeof o.record_origerr);
                editRow("origerr", o.record_origerr, sizeof o.record_origerr, [&](DbCursor cur) {
                    db_put_values(cur, NULL, "orid", orid, "smajax", 30.0, "sminax", 12.0, "strike", 60.0,
                                  (char *)NULL);
                });
            } else {
                o.recno_origerr = -1;
                o.record_origerr[0] = '\0';
            }
        };
        set(a, 800001, 4.0, 5.0, true);
        set(b, 800002, 4.3, 5.2, false);
        b.moments.push_back(moment);
        b.pref_moment = 0;
        set(c, 800003, 4.1, 5.1, true);
        e.origins.clear();
        // The preferred origin first in the table: order must not follow
        // the table.
        e.origins.push_back(c);
        e.origins.push_back(b);
        e.origins.push_back(a);
        e.pref_origin = 0;
        *plain = 800001;
        *with_mt = 800002;
        *preferred = 800003;
        return e;
    }
};

TEST_F(DrawOrigins, OrderOpacitiesAndEllipses)
{
    long plain, with_mt, preferred;
    XVEvent e = threeOrigins(&plain, &with_mt, &preferred);
    select(e);
    drawOrigins()->makeGlyphs();
    ZqDrawOrigins &P = drawOrigins()->par;
    ASSERT_NE(P.glyphs, nullptr);
    ASSERT_EQ(P.glyphs->par.glyphs.size(), 3);
    std::vector<long> order;
    for (void *d : clientData(P.glyphs)) order.push_back(((XVOrigin *)d)->orid);
    EXPECT_EQ(order, (std::vector<long>{plain, with_mt, preferred}));
    EXPECT_EQ(clientData(P.glyphs)[2], (void *)&P.preferred_origin);
    EXPECT_EQ(P.glyphs->par.mode, 1);
    for (ZQGlyph *g : P.glyphs->par.glyphs) EXPECT_DOUBLE_EQ(g->par.opacity, 1.0);
    // The moment tensor's origin is a beach ball, the others circles.
    EXPECT_EQ(P.glyphs->par.glyphs[1]->par.has_mt, 1);
    EXPECT_EQ(P.glyphs->par.glyphs[0]->par.has_mt, 0);

    // Ellipses of glyphs 0 and 2, each in its glyph's colour at 0.4.
    ASSERT_EQ(P.ellipses.size(), 2);
    ASSERT_EQ(P.ellipse_by_glyph.size(), 2);
    EXPECT_FALSE(P.ellipse_by_glyph.contains(1));
    for (int index : {0, 2}) {
        ZQPolyline *ellipse = P.ellipse_by_glyph.value(index);
        ASSERT_NE(ellipse, nullptr);
        EXPECT_EQ(ellipse->par.npts, 361);
        ASSERT_EQ(ellipse->par.gc.size(), 2);
        EXPECT_EQ(ellipse->par.gc[0].params->type, ZQ_GC_FILL_COLOR);
        EXPECT_EQ(ellipse->par.gc[1].params->type, ZQ_GC_OPACITY);
        EXPECT_DOUBLE_EQ(itemNumber(ellipse->par.gc[1]), 0.4);
        ZqGraphicsContextItem fill = P.glyphs->par.glyphs[index]->getGraphicsContextItem(0, ZQ_GC_FILL_COLOR);
        // A coded colour lives until the item's next evaluation: each is
        // copied at once.
        void *value = nullptr;
        ZQGraphicsContext::getValue(&fill, &value);
        ASSERT_NE(value, nullptr);
        QColor want = *(QColor *)value;
        value = nullptr;
        ZQGraphicsContext::getValue(&ellipse->par.gc[0], &value);
        ASSERT_NE(value, nullptr);
        QColor got = *(QColor *)value;
        EXPECT_TRUE(want.isValid());
        EXPECT_EQ(got.rgba(), want.rgba());
        // Centred on its origin, 30 by 12 km.
        ZQGlyph *g = P.glyphs->par.glyphs[index];
        ZQ_XY first{ellipse->par.x[0], ellipse->par.y[0]};
        double d, a;
        geo_distance(g->par.y * D2R, g->par.x * D2R, first.y * D2R, first.x * D2R, &d, &a);
        EXPECT_NEAR(geo_deg_to_km(d / D2R), 12.0, 1e-4);
        EXPECT_NEAR(a / D2R, 150.0, 1e-4);
    }
    // Glyphs over every ellipse.
    int glyphs_at = listIndex(origins_vp, P.glyphs);
    for (ZQPolyline *ellipse : P.ellipses) EXPECT_LT(listIndex(origins_vp, ellipse), glyphs_at);
    // Centred on the preferred origin.
    EXPECT_NEAR(origins_vp->par.latr, 4.1, 1e-3);
    EXPECT_NEAR(origins_vp->par.lonr, 5.1, 1e-3);

    // Rendered: inside the plain origin's ellipse, 20 km from it along
    // the strike, the map shows through the ellipse's colour at 0.4.
    double plat, plon;
    geo_offset_point(4.0 * D2R, 5.0 * D2R, geo_km_to_deg(20.0) * D2R, 240.0 * D2R, &plat, &plon);
    drawOrigins()->showErrorEllipses(1);  // a glyph without an ellipse: none shown
    QImage bare = render(origins_vp);
    double px, py;
    ASSERT_EQ(origins_vp->getPcoords(plon / D2R, plat / D2R, &px, &py, 0, 0), 0);
    drawOrigins()->showErrorEllipses(0);
    EXPECT_EQ(P.ellipse_by_glyph.value(0)->visible, 1);
    EXPECT_EQ(P.ellipse_by_glyph.value(2)->visible, 0);
    QImage shown = render(origins_vp);
    if (getenv("ZQDRAWEVENT_SAVE")) shown.save("/tmp/draworigins.png");
    void *fill_value = nullptr;
    ZQGraphicsContext::getValue(&P.ellipse_by_glyph.value(0)->par.gc[0], &fill_value);
    QColor fill = *(QColor *)fill_value;
    QRgb bg = bare.pixel((int)px, (int)py), got = shown.pixel((int)px, (int)py);
    EXPECT_NEAR(qRed(got), 0.4 * fill.red() + 0.6 * qRed(bg), 4);
    EXPECT_NEAR(qGreen(got), 0.4 * fill.green() + 0.6 * qGreen(bg), 4);
    EXPECT_NEAR(qBlue(got), 0.4 * fill.blue() + 0.6 * qBlue(bg), 4);
    drawOrigins()->showErrorEllipses(-1);
    for (ZQPolyline *el : P.ellipses) EXPECT_EQ(el->visible, 1);

    // An event without origins: no glyphs, an empty preferred origin, the
    // view left where it was.
    XVEvent none = e;
    none.origins.clear();
    select(none);
    origins_vp->configure("latr", "-20.0", "lonr", "30.0", (char *)NULL);
    drawOrigins()->makeGlyphs();
    EXPECT_EQ(P.glyphs, nullptr);
    EXPECT_TRUE(P.ellipses.isEmpty());
    EXPECT_EQ(P.preferred_origin.orid, -1);
    EXPECT_NEAR(origins_vp->par.latr, -20.0, 1e-3);
    EXPECT_NEAR(origins_vp->par.lonr, 30.0, 1e-3);
}

TEST_F(DrawOrigins, OriginPopupTextIsExact)
{
    long evid = me->store.events_table->at(0).evid;
    XVEvent e = expanded(evid);
    XVOrigin o = e.origins[0];
    double t0 = 1600000000.0;
    editRow("origin", o.record_origin, sizeof o.record_origin, [&](DbCursor c) {
        db_put_values(c, NULL, "time", t0 + 0.25, "lat", -12.345678, "lon", 123.456789, "depth", 33.333, "ndef", 17L,
                      "nass", 21L, "evid", 99L, "orid", 1234L, "auth", "tester", (char *)NULL);
    });
    o.lddate_origin = t0 + 0.25 + 125.75;
    o.magnitudes.clear();
    XVMagnitude m1 = e.origins[0].magnitudes.at(0), m2 = m1, m3 = m1;
    editRow("netmag", m1.record_netmag, sizeof m1.record_netmag, [&](DbCursor c) {
        db_put_values(c, NULL, "magid", 5L, "magtype", "mb", "magnitude", 4.567, (char *)NULL);
    });
    editRow("netmag", m2.record_netmag, sizeof m2.record_netmag,
            [&](DbCursor c) { db_put_values(c, NULL, "magid", -1L, "magtype", "ml", "magnitude", 3.0, (char *)NULL); });
    editRow("netmag", m3.record_netmag, sizeof m3.record_netmag,
            [&](DbCursor c) { db_put_values(c, NULL, "magid", 6L, "magtype", "Mw", "magnitude", 5.1, (char *)NULL); });
    o.magnitudes.push_back(m1);
    o.magnitudes.push_back(m2);
    o.magnitudes.push_back(m3);
    const char *body =
        "time     = 2020257:12:26:40.250\n"
        "latency  = 00:02:05.750\n"
        "lat      = -12.3457\n"
        "lon      = 123.4568\n"
        "depth    = 33.33\n"
        "mb       = 4.57\n"
        "Mw       = 5.10\n"
        "author   = tester\n"
        "ndef     = 17\n"
        "nass     = 21\n"
        "evid     = 99\n";
    o.preferred = 0;
    EXPECT_EQ(drawOrigins()->makePopupText(&o).toStdString(), std::string(body) + "orid     = 1234");
    o.preferred = 1;
    EXPECT_EQ(drawOrigins()->makePopupText(&o).toStdString(), std::string(body) + "orid     = 1234 (preferred)");
    EXPECT_TRUE(drawOrigins()->makePopupText(nullptr).isEmpty());
}

// Pointing at an origin selects it: only its ellipse shows, the map of
// events selects it and the pop-up tells about it; moving off shows every
// ellipse again and the preferred origin is selected.
TEST_F(DrawOrigins, PointingSelectsAnOrigin)
{
    long plain, with_mt, preferred;
    XVEvent e = threeOrigins(&plain, &with_mt, &preferred);
    // Spread apart so that each glyph stands alone under the pointer.
    for (XVOrigin &o : e.origins) {
        double lat = o.orid == plain ? 3.0 : o.orid == with_mt ? 5.0 : 4.0;
        double lon = o.orid == plain ? 4.0 : o.orid == with_mt ? 6.0 : 5.0;
        editRow("origin", o.record_origin, sizeof o.record_origin,
                [&](DbCursor c) { db_put_values(c, NULL, "lat", lat, "lon", lon, (char *)NULL); });
    }
    select(e);
    drawEvent()->makeOriginsGlyphs();
    ZqDrawOrigins &P = drawOrigins()->par;
    ASSERT_NE(P.glyphs, nullptr);
    render(origins_vp);
    static std::vector<int> seen;
    seen.clear();
    ZqGlyphMapeventsCallback cb;
    cb.callback = [](ZQGlyph *, ZQEvent *ev, int kind, int, void *) { seen.push_back(ev->kind * 10 + kind); };
    me->par.glyph_callbacks.append(cb);

    ZQGlyph *g0 = P.glyphs->par.glyphs[0];
    move(origins_vp, QPoint((int)lround(g0->par.pixel_x), (int)lround(g0->par.pixel_y)), Qt::NoButton);
    EXPECT_EQ(P.glyphs->par.selected, 0);
    EXPECT_EQ(P.ellipse_by_glyph.value(0)->visible, 1);
    EXPECT_EQ(P.ellipse_by_glyph.value(2)->visible, 0);
    EXPECT_EQ(me->store.selected_origin.orid, plain);
    EXPECT_EQ(me->par.selected_orid, plain);
    // The event map marks the origin; the pop-up names it.
    ZQGlyphs *eg = drawEvent()->par.origin_glyphs;
    ASSERT_NE(eg, nullptr);
    ASSERT_GE(eg->par.selected, 0);
    EXPECT_EQ(((XVOrigin *)eg->par.glyphs[eg->par.selected]->par.client_data)->orid, plain);
    EXPECT_EQ(P.popup->visible, 1);
    EXPECT_TRUE(P.popup->par.text.endsWith("orid     = 800001")) << P.popup->par.text.toStdString();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 6 * 10 + 1);

    // Off every glyph.
    const ZqViewport &V = origins_vp->par;
    move(origins_vp, QPoint(V.mleft + 3, V.display_height - V.mbottom - 3), Qt::NoButton);
    EXPECT_EQ(P.glyphs->par.selected, -1);
    for (ZQPolyline *ellipse : P.ellipses) EXPECT_EQ(ellipse->visible, 1);
    EXPECT_EQ(me->store.selected_origin.orid, preferred);
    EXPECT_EQ(me->par.selected_orid, preferred);
    EXPECT_EQ(((XVOrigin *)eg->par.glyphs[eg->par.selected]->par.client_data)->orid, preferred);
    EXPECT_TRUE(P.popup->par.text.endsWith("orid     = 800003")) << P.popup->par.text.toStdString();
    EXPECT_EQ(seen.back(), 7 * 10 + 1);

    // With the origin pop-ups switched off none is shown, neither from
    // this map nor through the event display.
    me->par.popup_origins_origin = 0;
    P.popup->hideItem();
    move(origins_vp, QPoint((int)lround(g0->par.pixel_x), (int)lround(g0->par.pixel_y)), Qt::NoButton);
    EXPECT_EQ(me->store.selected_origin.orid, plain);
    EXPECT_EQ(P.popup->visible, 0);
    drawEvent()->showOrigin(1);
    EXPECT_EQ(P.popup->visible, 0);
}
