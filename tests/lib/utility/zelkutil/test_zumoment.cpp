// Moment tensors: the closed-form eigen solver (also against numpy on a
// random sweep), the isotropic/deviatoric split and the best double
// couple, the handle registry, and the beach-ball projections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "basekit.h"
#include "queue_text.h"
#include "zumoment.h"
#include "zumoment_testing.h"
#include "zuvector2.h"

namespace {

struct Lists {
    ZUMomentPoints l[6];
    Lists()
    {
        for (auto &p : l) zumoment_points_init(&p);
    }
    ~Lists()
    {
        for (auto &p : l) zumoment_points_clear(&p);
    }
    int compute(const char *handle, int complement)
    {
        return zumoment_compute_bb_points(handle, &l[0], &l[1], &l[2], &l[3], &l[4], &l[5], complement);
    }
};

double residual(const double m[6], double lambda, const double v[3])
{
    double a[3][3] = {{m[0], m[3], m[4]}, {m[3], m[1], m[5]}, {m[4], m[5], m[2]}};
    double r = 0.0;
    for (int i = 0; i < 3; i++) {
        double av = a[i][0] * v[0] + a[i][1] * v[1] + a[i][2] * v[2];
        r = std::max(r, std::fabs(av - lambda * v[i]));
    }
    return r;
}

TEST(ZUMoment, DecompositionCases)
{
    struct Case {
        double m[6];
        double iso, pdc;
        double e[3];
        bool dc_zero;
    };
    const Case cases[] = {
        {{1, 1, 1, 0, 0, 0}, 1.0, 0.0, {1, 1, 1}, true},
        {{1, -1, 0, 0, 0, 0}, 0.0, 100.0, {-1, 0, 1}, false},
        {{2, -1, -1, 0, 0, 0}, 0.0, 0.0, {-1, -1, 2}, true},
        // A pure implosion: the mean of the diagonal is the isotropic part
        // whatever its sign, so nothing is left for a double couple.
        {{-1, -1, -1, 0, 0, 0}, -1.0, 0.0, {-1, -1, -1}, true},
        // Strike-slip with an implosive part: the deviatoric part is a pure
        // double couple.
        {{-0.5, -0.5, -0.5, 1, 0, 0}, -0.5, 100.0, {-1.5, -0.5, 0.5}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.m[0]);
        ZUMoment *m = zumoment_create(nullptr, nullptr, c.m[0], c.m[1], c.m[2], c.m[3], c.m[4], c.m[5]);
        ASSERT_NE(m, nullptr);
        EXPECT_NEAR(m->iso, c.iso, 1e-12);
        EXPECT_NEAR(m->dev1, c.m[0] - c.iso, 1e-12);
        EXPECT_NEAR(m->dev3, c.m[2] - c.iso, 1e-12);
        EXPECT_NEAR(m->percent_dc, c.pdc, 1e-9);
        EXPECT_GE(m->percent_dc, 0.0);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(m->eigenvalues[i], c.e[i], 1e-12);
            EXPECT_LT(residual(&m->m1, m->eigenvalues[i], m->eigenvectors[i]), 1e-12);
        }
        if (c.dc_zero) {
            for (double d : m->dc) EXPECT_NEAR(d, 0.0, 1e-12);
        }
        // axes: smallest, largest, middle.
        EXPECT_EQ(0, memcmp(m->axes[1], m->eigenvectors[2], sizeof m->axes[1]));
        EXPECT_EQ(0, memcmp(m->axes[2], m->eigenvectors[1], sizeof m->axes[2]));
        zumoment_free_zumoment(m);
    }
    // The best double couple of a pure double couple is the tensor itself.
    ZUMoment *m = zumoment_create("t", nullptr, 0, 0, 0, 1, 0, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->tag, "t");
    const double want[6] = {0, 0, 0, 1, 0, 0};
    for (int i = 0; i < 6; i++) EXPECT_NEAR(m->dc[i], want[i], 1e-12);
    EXPECT_NEAR(m->dc_eigenvalues[0], -1.0, 1e-12);
    EXPECT_NEAR(m->dc_eigenvalues[2], 1.0, 1e-12);
    zumoment_free_zumoment(m);
}

// Components that are not numbers, and tensors whose eigenvalues do not
// fit in a double, are refused with a message; every other tensor, at
// either end of the double range, is solved as its copy scaled to size 1
// would be, its values scaled back.
TEST(ZUMoment, NonFiniteAndExtremeComponents)
{
    const double inf = INFINITY, big = 1e308, tiny = 5e-324;
    struct Case {
        const char *name;
        double m[6];
        bool refused;
        const char *message;  // part of the queued message when refused
    };
    const Case cases[] = {
        {"NaN", {NAN, 0, 0, 0, 0, 0}, true, "component m1 is nan"},
        {"NaN off the diagonal", {1, -1, 0, 0, 0, NAN}, true, "component m6 is nan"},
        {"infinite", {inf, 1, 0, 0, 0, 0}, true, "component m1 is inf"},
        {"minus infinite", {0, 0, 0, 0, -inf, 0}, true, "component m5 is -inf"},
        {"eigenvalue beyond the range", {big, big, -big, big, 0, 0}, true, "exceed the range of a double"},
        {"largest finite double couple", {big, -big, 0, 0, 0, 0}, false, ""},
        {"largest finite values, trace 0", {DBL_MAX, -DBL_MAX / 2, -DBL_MAX / 2, 0, 0, 0}, false, ""},
        {"large oblique", {3e306, -8e306, 5e306, 4e306, -6e306, 2e306}, false, ""},
        {"smallest subnormal", {tiny, 0, 0, 0, 0, 0}, false, ""},
        {"subnormal double couple", {0, 0, 0, 0, 0, 4 * tiny}, false, ""},
        {"small oblique", {3e-310, -8e-310, 5e-310, 4e-310, -6e-310, 2e-310}, false, ""},
    };
    zu_clear_register(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZUMoment *m = zumoment_create(nullptr, nullptr, c.m[0], c.m[1], c.m[2], c.m[3], c.m[4], c.m[5]);
        std::string queued = take_queue();
        if (c.refused) {
            EXPECT_EQ(m, nullptr);
            EXPECT_NE(queued.find("zumoment_create: "), std::string::npos) << queued;
            EXPECT_NE(queued.find(c.message), std::string::npos) << queued;
            if (m) zumoment_free_zumoment(m);
            continue;
        }
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(queued, "");
        // The same tensor scaled by a power of two to size 1.
        double s = 0;
        for (double v : c.m) s = std::max(s, std::fabs(v));
        int e;
        std::frexp(s, &e);
        ZUMoment *unit = zumoment_create(nullptr, nullptr, std::ldexp(c.m[0], -e), std::ldexp(c.m[1], -e),
                                         std::ldexp(c.m[2], -e), std::ldexp(c.m[3], -e), std::ldexp(c.m[4], -e),
                                         std::ldexp(c.m[5], -e));
        ASSERT_NE(unit, nullptr);
        auto same = [&](double got, double want_unit) {
            double want = std::ldexp(want_unit, e);
            EXPECT_TRUE(std::isfinite(got));
            // Within rounding at the size of the tensor (subnormals carry
            // fewer digits).
            EXPECT_NEAR(got, want, std::max(1e-12 * s, 4 * tiny)) << want_unit;
        };
        same(m->iso, unit->iso);
        same(m->dev1, unit->dev1);
        same(m->dev2, unit->dev2);
        same(m->dev3, unit->dev3);
        for (int i = 0; i < 3; i++) {
            same(m->eigenvalues[i], unit->eigenvalues[i]);
            same(m->dc_eigenvalues[i], unit->dc_eigenvalues[i]);
            for (int j = 0; j < 3; j++) {
                EXPECT_NEAR(m->eigenvectors[i][j], unit->eigenvectors[i][j], 1e-12);
                EXPECT_NEAR(m->axes[i][j], unit->axes[i][j], 1e-12);
            }
        }
        for (int i = 0; i < 6; i++) same(m->dc[i], unit->dc[i]);
        EXPECT_NEAR(m->percent_dc, unit->percent_dc, 1e-9);
        // Something to draw: the largest eigenvalue is not lost.
        EXPECT_GT(std::fabs(m->eigenvalues[0]) + std::fabs(m->eigenvalues[2]), 0.0);
        // And its beach ball is that of the unit tensor.
        char h1[16], h2[16];
        ASSERT_EQ(zumoment_register_moment(m, h1), 0);
        ASSERT_EQ(zumoment_register_moment(unit, h2), 0);
        Lists a, b;
        ASSERT_EQ(a.compute(h1, 1), 0);
        ASSERT_EQ(b.compute(h2, 1), 0);
        for (int k = 0; k < 6; k++) {
            ASSERT_EQ(a.l[k].count, b.l[k].count) << k;
            EXPECT_EQ(a.l[k].complement, b.l[k].complement) << k;
            for (int i = 0; i < a.l[k].count; i++) {
                EXPECT_NEAR(a.l[k].x[i], b.l[k].x[i], 1e-9);
                EXPECT_NEAR(a.l[k].y[i], b.l[k].y[i], 1e-9);
            }
        }
        zumoment_free_zumoment(m);
        zumoment_free_zumoment(unit);
    }
    EXPECT_EQ(take_queue(), "");
}

TEST(ZUMoment, ScalingByPowerOfTwoScalesValuesKeepsVectors)
{
    const double m[6] = {0.3, -1.7, 0.9, 0.45, -0.2, 1.1};
    double e[3], v[3][3], es[3], vs[3][3];
    zumoment_compute_eigen(&e[0], &e[1], &e[2], v[0], v[1], v[2], m[0], m[1], m[2], m[3], m[4], m[5]);
    zumoment_compute_eigen(&es[0], &es[1], &es[2], vs[0], vs[1], vs[2], m[0] * 1024, m[1] * 1024, m[2] * 1024,
                           m[3] * 1024, m[4] * 1024, m[5] * 1024);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(es[i], e[i] * 1024);
        for (int j = 0; j < 3; j++) EXPECT_EQ(vs[i][j], v[i][j]);
    }
    double z[3], zv[3][3];
    zumoment_compute_eigen(&z[0], &z[1], &z[2], zv[0], zv[1], zv[2], 0, 0, 0, 0, 0, 0);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(z[i], 0.0);
        for (int j = 0; j < 3; j++) EXPECT_EQ(zv[i][j], 0.0);
    }
}

// Runs the numpy oracle on the tensors; empty when python3 or numpy is
// missing.
std::vector<std::vector<double>> oracle(const std::vector<std::vector<double>> &tensors)
{
    char in_path[] = "/tmp/zumoment_inXXXXXX";
    int fd = mkstemp(in_path);
    if (fd < 0) return {};
    FILE *fp = fdopen(fd, "w");
    for (const auto &t : tensors) {
        for (double v : t) fprintf(fp, "%.17g ", v);
        fprintf(fp, "\n");
    }
    fclose(fp);
    std::string cmd = "/usr/bin/python3 " QV_SOURCE_DIR "/tests/lib/utility/zelkutil/moment_oracle.py < " +
                      std::string(in_path) + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    std::vector<std::vector<double>> out;
    if (p) {
        char line[4096];
        while (fgets(line, sizeof line, p)) {
            std::istringstream is(line);
            std::vector<double> row;
            double v;
            while (is >> v) row.push_back(v);
            out.push_back(row);
        }
        pclose(p);
    }
    unlink(in_path);
    return out;
}

// From an oracle row: the largest deviatoric value in size and epsilon,
// the smallest over the largest (0.5 when the deviatoric part is nil
// against the tensor's size).
void deviatoric_sizes(const std::vector<double> &r, double size, double *largest, double *eps)
{
    double a[3] = {std::fabs(r[12]), std::fabs(r[13]), std::fabs(r[14])};
    std::sort(a, a + 3);
    *largest = a[2];
    *eps = a[2] < 1e-13 * size ? 0.5 : a[0] / a[2];
}

TEST(ZUMoment, AgreesWithNumpyOnRandomSweep)
{
    std::mt19937_64 gen(20261212);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<std::vector<double>> tensors;
    for (int k = 0; k < 400; k++) {
        double scale = std::pow(10.0, (k % 9) * 2 - 6);  // 1e-6 .. 1e10
        std::vector<double> t(6);
        for (double &v : t) v = u(gen) * scale;
        if (k % 4 == 1) t[0] = t[1] = t[2] = -std::fabs(t[0]);  // negative trace
        if (k % 4 == 2) t[4] = t[5] = 0.0;                     // block form
        tensors.push_back(t);
    }
    auto ref = oracle(tensors);
    if (ref.size() != tensors.size()) GTEST_SKIP() << "/usr/bin/python3 with numpy is not available";
    for (size_t k = 0; k < tensors.size(); k++) {
        const auto &t = tensors[k];
        const auto &r = ref[k];
        SCOPED_TRACE(k);
        ZUMoment *m = zumoment_create(nullptr, nullptr, t[0], t[1], t[2], t[3], t[4], t[5]);
        ASSERT_NE(m, nullptr);
        double size = std::max(std::fabs(r[0]), std::fabs(r[2]));
        for (int i = 0; i < 3; i++) EXPECT_NEAR(m->eigenvalues[i], r[i], 1e-10 * size);
        for (int i = 0; i < 3; i++) {
            // Vectors are compared where their eigenvalue stands apart;
            // within a repeated value any basis is right.
            double gap = 1e30;
            for (int j = 0; j < 3; j++)
                if (j != i) gap = std::min(gap, std::fabs(r[i] - r[j]));
            EXPECT_NEAR(std::sqrt(m->eigenvectors[i][0] * m->eigenvectors[i][0] +
                                  m->eigenvectors[i][1] * m->eigenvectors[i][1] +
                                  m->eigenvectors[i][2] * m->eigenvectors[i][2]),
                        1.0, 1e-9);
            if (gap < 1e-4 * size) continue;
            double d = 0.0;
            for (int j = 0; j < 3; j++) d += m->eigenvectors[i][j] * r[3 + 3 * i + j];
            EXPECT_NEAR(std::fabs(d), 1.0, 1e-8);
        }
        // Percent double couple from numpy's deviatoric eigenvalues.
        double largest, eps;
        deviatoric_sizes(r, size, &largest, &eps);
        EXPECT_NEAR(m->percent_dc, 100.0 * (1.0 - 2.0 * eps), 1e-6);
        EXPECT_NEAR(m->iso, (t[0] + t[1] + t[2]) / 3.0, 1e-12 * size);
        zumoment_free_zumoment(m);
    }
}

// The best double couple keeps the tensor's own P and T axes: M0 (t t' - p p')
// with t the axis of the most positive deviatoric value and p of the most
// negative one, M0 = |d3| (1 - 2 eps) >= 0. Built here from numpy's axes, so
// a couple of the wrong sign (P and T swapped when the largest value is
// negative) shows whatever the library's own eigen solver does.
TEST(ZUMoment, BestDoubleCoupleKeepsThePAndTAxes)
{
    struct Case {
        double m[6];
        double dc[6];
    };
    const Case cases[] = {
        {{-3, 1, 2, 0, 0, 0}, {-1, 0, 1, 0, 0, 0}},
        {{3, -1, -2, 0, 0, 0}, {1, 0, -1, 0, 0, 0}},
        {{0, 0, 0, -1, 0, 0}, {0, 0, 0, -1, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.m[0]);
        ZUMoment *m = zumoment_create(nullptr, nullptr, c.m[0], c.m[1], c.m[2], c.m[3], c.m[4], c.m[5]);
        ASSERT_NE(m, nullptr);
        for (int i = 0; i < 6; i++) EXPECT_NEAR(m->dc[i], c.dc[i], 1e-12);
        zumoment_free_zumoment(m);
    }

    std::mt19937_64 gen(20261213);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<std::vector<double>> tensors;
    for (int k = 0; k < 2000; k++) {
        std::vector<double> t(6);
        for (double &v : t) v = u(gen) * std::pow(10.0, (k % 5) * 3 - 6);
        tensors.push_back(t);
        // The same tensor negated: its largest deviatoric value changes sign.
        std::vector<double> n(t);
        for (double &v : n) v = -v;
        tensors.push_back(n);
    }
    auto ref = oracle(tensors);
    if (ref.size() != tensors.size()) GTEST_SKIP() << "/usr/bin/python3 with numpy is not available";
    int negative = 0;
    for (size_t k = 0; k < tensors.size(); k++) {
        const auto &t = tensors[k];
        const auto &r = ref[k];
        SCOPED_TRACE(k);
        ZUMoment *m = zumoment_create(nullptr, nullptr, t[0], t[1], t[2], t[3], t[4], t[5]);
        ASSERT_NE(m, nullptr);
        double size = std::max(std::fabs(r[0]), std::fabs(r[2]));
        double largest, eps;
        deviatoric_sizes(r, size, &largest, &eps);
        double m0 = largest * (1.0 - 2.0 * eps);
        if (std::fabs(r[12]) > std::fabs(r[14])) negative++;
        const double *p = &r[3], *tt = &r[9];  // ascending: first the P, last the T axis
        const int ij[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};
        for (int c = 0; c < 6; c++) {
            double want = m0 * (tt[ij[c][0]] * tt[ij[c][1]] - p[ij[c][0]] * p[ij[c][1]]);
            EXPECT_NEAR(m->dc[c], want, 1e-8 * size) << "component " << c;
        }
        zumoment_free_zumoment(m);
    }
    EXPECT_GT(negative, 1000);  // both signs of the largest value were met
}

TEST(ZUMoment, HandlesAndFreeing)
{
    zu_clear_register(0);
    char h1[16], h2[16], h3[16];
    ZUMoment *a = zumoment_create(nullptr, h1, 1, 0, 0, 0, 0, 0);
    ZUMoment *b = zumoment_create(nullptr, h2, 2, 0, 0, 0, 0, 0);
    ASSERT_TRUE(a && b);
    int n1 = atoi(h1 + 6);
    EXPECT_EQ(strncmp(h1, "moment", 6), 0);
    EXPECT_EQ(atoi(h2 + 6), n1 + 1);
    ZUMoment *c = zumoment_create(nullptr, nullptr, 3, 0, 0, 0, 0, 0);
    ASSERT_EQ(zumoment_register_moment(c, h3), 0);
    EXPECT_EQ(atoi(h3 + 6), n1 + 2);
    EXPECT_EQ(zumoment_get_moment(h2), b);

    // Freeing by pointer forgets the handle as well.
    zumoment_free_zumoment(b);
    EXPECT_EQ(zumoment_get_moment(h2), nullptr);
    EXPECT_EQ(take_queue(), std::string("zumoment_get_moment: Cannot find ") + h2 + "\n");

    // Freeing an unknown handle succeeds and leaves the queue as it was.
    log_message(0, "earlier\n");
    EXPECT_EQ(zumoment_free("moment999999"), 0);
    EXPECT_EQ(zumoment_free(h2), 0);
    EXPECT_EQ(take_queue(), "earlier\n");
    EXPECT_EQ(zumoment_free(h1), 0);
    EXPECT_EQ(zumoment_get_moment(h1), nullptr);
    zu_clear_register(0);
    EXPECT_EQ(zumoment_free(h3), 0);

    // A record registered twice is forgotten under both handles.
    char h4[16], h5[16];
    ZUMoment *d = zumoment_create(nullptr, h4, 4, 0, 0, 0, 0, 0);
    ASSERT_EQ(zumoment_register_moment(d, h5), 0);
    EXPECT_EQ(zumoment_get_moment(h4), d);
    EXPECT_EQ(zumoment_get_moment(h5), d);
    zumoment_free_zumoment(d);
    EXPECT_EQ(zumoment_get_moment(h4), nullptr);
    EXPECT_EQ(zumoment_get_moment(h5), nullptr);
    zu_clear_register(0);
}

// A list grows as points come, keeps every point, and leaves the slots
// past its count zero, also after a reset and when it is filled again.
TEST(ZUMomentPoints, GrowthKeepsPointsAndZeroSlots)
{
    ZUMomentPoints l;
    zumoment_points_init(&l);
    for (int round = 0; round < 2; round++) {
        const int n = round == 0 ? 1000 : 7;
        for (int i = 0; i < n; i++) ASSERT_EQ(zumoment_points_add(&l, i + 0.5, -i - 0.25), 0);
        ASSERT_EQ(l.count, n);
        ASSERT_GE(l.capacity, n);
        for (int i = 0; i < n; i++) {
            ASSERT_EQ(l.x[i], i + 0.5);
            ASSERT_EQ(l.y[i], -i - 0.25);
        }
        for (int i = n; i < l.capacity; i++) {
            ASSERT_EQ(l.x[i], 0.0) << i;
            ASSERT_EQ(l.y[i], 0.0) << i;
        }
        l.complement = 1;
        zumoment_points_reset(&l);
        EXPECT_EQ(l.count, 0);
        EXPECT_EQ(l.complement, 0);
    }
    zumoment_points_clear(&l);
    EXPECT_EQ(l.x, nullptr);
    EXPECT_EQ(l.capacity, 0);
}

// Without double-couple lists the nodal branches and the fill are the
// same as with them (and nothing is written through the missing lists).
TEST(ZUMomentProjection, FillWithoutDoubleCouplePlanes)
{
    const double tensors[][6] = {{0, 0, 0, 1, 0, 0},   {-1, 0, 1, 0, 0, 0},   {-1, -1, 2, 0, 0, 0},
                                 {1, 1, -2, 0, 0, 0},  {0.3, -0.8, 0.5, 0.4, -0.6, 0.2},
                                 {0.9, -0.2, -0.7, 0.1, 0.5, -0.3}};
    for (const auto &t : tensors) {
        for (int complement = 0; complement <= 1; complement++) {
            SCOPED_TRACE(std::to_string(t[0]) + " " + std::to_string(t[3]) + " complement " +
                         std::to_string(complement));
            char handle[16];
            ZUMoment *m = zumoment_create(nullptr, handle, t[0], t[1], t[2], t[3], t[4], t[5]);
            ASSERT_NE(m, nullptr);
            Lists all, fill;
            ASSERT_EQ(all.compute(handle, complement), 0);
            ASSERT_EQ(zumoment_compute_bb_points(handle, &fill.l[0], &fill.l[1], &fill.l[2], &fill.l[3], nullptr,
                                                 &fill.l[5], complement),
                      0);
            // The planes are computed (one branch may lie wholly out of
            // view, as for the CLVD whose null axes lie on the rim).
            EXPECT_GT(all.l[4].count + all.l[5].count, 0);
            EXPECT_EQ(fill.l[5].count, 0);
            for (int k = 0; k < 4; k++) {
                ASSERT_EQ(fill.l[k].count, all.l[k].count) << k;
                EXPECT_EQ(fill.l[k].complement, all.l[k].complement) << k;
                for (int i = 0; i < all.l[k].count; i++) {
                    ASSERT_EQ(fill.l[k].x[i], all.l[k].x[i]) << k << " " << i;
                    ASSERT_EQ(fill.l[k].y[i], all.l[k].y[i]) << k << " " << i;
                }
            }
            zumoment_free_zumoment(m);
        }
    }
    log_clear_queue(0);
}

TEST(ZUMomentProjection, Arcs)
{
    ZUMomentPoints p;
    zumoment_points_init(&p);
    const double one[2] = {1.0, 0.0};
    const double at92[2] = {std::cos(92 * M_PI / 180), std::sin(92 * M_PI / 180)};
    ASSERT_EQ(zumoment_make_arc(0, &p, at92, one), 0);
    ASSERT_EQ(p.count, 18);
    EXPECT_NEAR(std::atan2(p.y[0], p.x[0]) * 180 / M_PI, 5.0, 1e-9);
    EXPECT_NEAR(std::atan2(p.y[17], p.x[17]) * 180 / M_PI, 90.0, 1e-9);
    zumoment_points_reset(&p);
    ASSERT_EQ(zumoment_make_arc(1, &p, one, one), 0);
    ASSERT_EQ(p.count, 72);
    EXPECT_NEAR(p.x[71], 1.0, 1e-9);
    EXPECT_NEAR(p.y[71], 0.0, 1e-9);
    EXPECT_LT(p.y[0], 0.0);  // clockwise
    zumoment_points_clear(&p);

    double out[2];
    const double in[2] = {0.5, 0.0}, far[2] = {2.0, 0.0};
    ASSERT_EQ(zumoment_intersect(in, far, out), 0);
    EXPECT_NEAR(out[0], 1.0, 1e-12);
    EXPECT_EQ(zumoment_intersect(in, in, out), -1);
    const double a[2] = {2.0, 2.0}, b[2] = {3.0, 2.0};
    EXPECT_EQ(zumoment_intersect(a, b, out), -1);
}

TEST(ZUMomentProjection, EveryPointInsideTheDisc)
{
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    char h[16];
    for (int k = 0; k < 300; k++) {
        double t[6];
        for (double &v : t) v = u(gen);
        ZUMoment *m = zumoment_create(nullptr, h, t[0], t[1], t[2], t[3], t[4], t[5]);
        ASSERT_NE(m, nullptr);
        for (int c = 0; c < 2; c++) {
            Lists lists;
            ASSERT_EQ(lists.compute(h, c), 0);
            for (auto &p : lists.l)
                for (int i = 0; i < p.count; i++)
                    ASSERT_LE(std::hypot(p.x[i], p.y[i]), 1.0 + 1e-9) << "tensor " << k;
            // The double-couple planes are always there.
            EXPECT_GT(lists.l[4].count, 0);
            EXPECT_GT(lists.l[5].count, 0);
        }
        zumoment_free(h);
    }
    zu_clear_register(0);
}

TEST(ZUMomentProjection, ConeAroundDominantAxis)
{
    char h[16];
    // Dominant tension along axis 3: the nodal cone lies wholly in view.
    ASSERT_NE(zumoment_create(nullptr, h, -1, -1, 2, 0, 0, 0), nullptr);
    {
        Lists lists;
        ASSERT_EQ(lists.compute(h, 1), 0);
        ZUMomentPoints &n1 = lists.l[0], &n2 = lists.l[1], &f1 = lists.l[2], &f2 = lists.l[3];
        ZUMomentPoints &n = n1.count ? n1 : n2, &f = n1.count ? f1 : f2;
        EXPECT_EQ(n1.count == 0, f1.count == 0);
        EXPECT_EQ((n1.count == 0) + (n2.count == 0), 1);
        ASSERT_EQ(n.count, 73);
        ASSERT_EQ(f.count, 73);
        EXPECT_NEAR(n.x[0], n.x[72], 1e-12);
        EXPECT_NEAR(n.y[0], n.y[72], 1e-12);
        // tan(theta) = sqrt(2): disc radius tan(theta / 2).
        double radius = std::tan(std::atan(std::sqrt(2.0)) / 2);
        for (int i = 0; i < n.count; i++) EXPECT_NEAR(std::hypot(n.x[i], n.y[i]), radius, 1e-9);
        EXPECT_EQ(f1.complement + f2.complement, 0);
    }
    zumoment_free(h);
    // Dominant pressure: the compressional side is outside the cone.
    ASSERT_NE(zumoment_create(nullptr, h, 1, 1, -2, 0, 0, 0), nullptr);
    {
        Lists lists;
        ASSERT_EQ(lists.compute(h, 1), 0);
        EXPECT_EQ(lists.l[2].complement, 1);
        EXPECT_EQ(lists.l[2].count, 73);
        EXPECT_EQ(lists.l[3].count, 0);
    }
    {
        Lists lists;
        ASSERT_EQ(lists.compute(h, 0), 0);
        const ZUMomentPoints &f1 = lists.l[2];
        EXPECT_EQ(f1.complement, 0);
        ASSERT_EQ(f1.count, 74 + 73);
        EXPECT_EQ(f1.x[0], 1.0);
        EXPECT_EQ(f1.x[73], 1.0);
        EXPECT_EQ(lists.l[3].count, 0);
    }
    zumoment_free(h);
}

// Even-odd inside test over the two fill lists (a complement list adds
// the unit circle), as a renderer fills them.
bool filled(const Lists &lists, double x, double y)
{
    int crossings = 0;
    for (int k = 2; k <= 3; k++) {
        const ZUMomentPoints &p = lists.l[k];
        if (p.count == 0) continue;
        if (p.complement && x * x + y * y < 1.0) crossings++;
        for (int i = 0, j = p.count - 1; i < p.count; j = i++)
            if ((p.y[i] > y) != (p.y[j] > y) && x < (p.x[j] - p.x[i]) * (y - p.y[i]) / (p.y[j] - p.y[i]) + p.x[i])
                crossings++;
    }
    return crossings % 2 == 1;
}

TEST(ZUMomentProjection, FillMarksTheCompressionalSide)
{
    struct Case {
        double m[6];
        double in[2], out[2];
    };
    const Case cases[] = {
        {{0, 0, 0, 1, 0, 0}, {0.5, 0.5}, {0.5, -0.5}},                 // strike-slip
        {{0.1, -0.1, 0, 1, 0.2, -0.1}, {0.5, 0.5}, {-0.5, 0.5}},       // near strike-slip
        {{-1, -0.2, 1.2, 0.1, 0.1, 0.1}, {0.0, 0.0}, {0.95, 0.0}},     // thrust, middle value < 0
        {{-1, 0.2, 0.8, 0.1, 0.1, 0.1}, {0.0, 0.0}, {0.95, 0.0}},      // thrust, middle value > 0
        {{1.2, -0.2, -1, 0.1, 0.1, 0.1}, {0.95, 0.0}, {0.0, 0.0}},     // normal
        {{0.8, 0.2, -1, 0.1, 0.1, 0.1}, {0.95, 0.0}, {0.0, 0.0}},      // normal, middle value > 0
    };
    char h[16];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.m[0]);
        ASSERT_NE(zumoment_create(nullptr, h, c.m[0], c.m[1], c.m[2], c.m[3], c.m[4], c.m[5]), nullptr);
        for (int complement = 0; complement < 2; complement++) {
            Lists lists;
            ASSERT_EQ(lists.compute(h, complement), 0);
            EXPECT_TRUE(filled(lists, c.in[0], c.in[1]));
            EXPECT_FALSE(filled(lists, c.out[0], c.out[1]));
        }
        zumoment_free(h);
    }
}

// The fill lists as any caller gets them (with and without the complement
// flag) against the sign of the radiation, for tensors whose nodal lines
// touch or run along the rim and for double couples at every strike and
// dip: at every grid point clear of the nodal lines and the rim.
TEST(ZUMomentProjection, FillFollowsTheRadiationWhereNodalLinesMeetTheRim)
{
    std::vector<std::vector<double>> tensors = {{0, 0, 0, 0, 0, 1},  {0, 0, 0, 0, 1, 0},  {0, 1, -1, 0, 0, 1},
                                                {0, 0, 0, 0, 0, -1}, {1, -1, 0, 0, 0, 0}, {2, -1, -1, 0, 0, 0},
                                                {-2, 1, 1, 0, 0, 0}, {0, 0, 0, 1, 0, 0}};
    const double d2r = M_PI / 180;
    for (int strike = 0; strike < 360; strike += 30)
        for (int dip = 0; dip <= 90; dip += 30) {
            double f = strike * d2r, d = dip * d2r;
            // Dip-slip: normal and slip both in the vertical plane across
            // the strike.
            double n[3] = {-std::sin(d) * -std::sin(f), -std::sin(d) * std::cos(f), std::cos(d)};
            double s[3] = {std::cos(d) * -std::sin(f), std::cos(d) * std::cos(f), std::sin(d)};
            tensors.push_back({2 * n[0] * s[0], 2 * n[1] * s[1], 2 * n[2] * s[2], n[0] * s[1] + n[1] * s[0],
                               n[0] * s[2] + n[2] * s[0], n[1] * s[2] + n[2] * s[1]});
        }
    char h[16];
    for (const auto &t : tensors) {
        SCOPED_TRACE(::testing::Message() << t[0] << " " << t[1] << " " << t[2] << " " << t[3] << " " << t[4]
                                          << " " << t[5]);
        ASSERT_NE(zumoment_create(nullptr, h, t[0], t[1], t[2], t[3], t[4], t[5]), nullptr);
        double mean = (t[0] + t[1] + t[2]) / 3;
        auto radiation = [&](double x, double y) {
            double r2 = x * x + y * y, z = (1 - r2) / (1 + r2);
            double u[3] = {x * (1 + z), y * (1 + z), z};
            return (t[0] - mean) * u[0] * u[0] + (t[1] - mean) * u[1] * u[1] + (t[2] - mean) * u[2] * u[2] +
                   2 * (t[3] * u[0] * u[1] + t[4] * u[0] * u[2] + t[5] * u[1] * u[2]);
        };
        for (int complement = 0; complement < 2; complement++) {
            Lists lists;
            ASSERT_EQ(lists.compute(h, complement), 0);
            int wrong = 0, checked = 0;
            for (int i = -30; i <= 30; i++)
                for (int j = -30; j <= 30; j++) {
                    double x = i / 31.0, y = j / 31.0;
                    if (x * x + y * y > 0.9) continue;
                    double f = radiation(x, y);
                    if (std::fabs(f) < 0.1) continue;
                    checked++;
                    if (filled(lists, x, y) != (f > 0)) wrong++;
                }
            EXPECT_GT(checked, 1000);
            EXPECT_EQ(wrong, 0) << "complement " << complement;
        }
        zumoment_free(h);
    }
    EXPECT_EQ(take_queue(), "");
}

TEST(ZUMomentProjection, SecondGenerationVectors)
{
    zu_clear_register(0);
    char n1[16] = "keep", n2[16] = "keep", f1[16] = "keep", f2[16] = "keep", d1[16] = "keep", d2[16] = "keep";
    EXPECT_EQ(zumoment_compute_bb("moment999998", n1, n2, f1, f2, d1, d2), -1);
    EXPECT_STREQ(n1, "keep");
    EXPECT_STREQ(d2, "keep");
    EXPECT_NE(take_queue().find("zumoment_compute_bb_points: zumoment_get_moment(moment999998) error.\n"),
              std::string::npos);

    char h[16];
    ASSERT_NE(zumoment_create(nullptr, h, 0, 0, 0, 1, 0, 0), nullptr);
    ASSERT_EQ(zumoment_compute_bb(h, n1, n2, f1, f2, d1, d2), 0);
    ZUVector2 *v = zuvector2_get_vector(d1);
    ASSERT_NE(v, nullptr);
    EXPECT_GT(v->count, 0);
    EXPECT_EQ(v->ny, 1);

    // An empty list frees what the buffer named and leaves "" there;
    // messages queued before stay.
    char named[16];
    strcpy(named, d1);
    log_message(0, "earlier\n");
    ZUMomentPoints empty;
    zumoment_points_init(&empty);
    ASSERT_EQ(zumoment_points_2_zuvector(&empty, d1), 0);
    EXPECT_STREQ(d1, "");
    EXPECT_EQ(zuvector2_get_vector(named), nullptr);
    zu_clear_register(0);
    char unknown[16] = "2vect999999";
    log_message(0, "earlier\n");
    ASSERT_EQ(zumoment_points_2_zuvector(&empty, unknown), 0);
    EXPECT_EQ(take_queue(), "earlier\n");
    for (char *b : {n1, n2, f1, f2, d2})
        if (b[0]) zuvector2_free(b);
    zumoment_free(h);
}

}  // namespace
