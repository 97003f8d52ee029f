// Butterworth filters against scipy's design and sosfilt as an oracle, and
// the handling of gaps, blocks and bad filter texts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "basekit.h"
#include "wavefilt.h"

namespace {

std::string take_queue()
{
    char *t = log_queue_text(0);
    std::string s = t ? t : "";
    free(t);
    log_clear_queue(0);
    return s;
}

// A test signal at fs: slow and fast sines and a deterministic noise.
std::vector<float> signal_of(long n, double fs)
{
    std::vector<float> x(static_cast<size_t>(n));
    unsigned long seed = 12345;
    for (long i = 0; i < n; i++) {
        double t = i / fs;
        seed = seed * 6364136223846793005UL + 1442695040888963407UL;
        double noise = static_cast<double>((seed >> 33) % 2001) - 1000.0;
        x[static_cast<size_t>(i)] = static_cast<float>(1000 * std::sin(2 * M_PI * 0.3 * t) +
                                                       500 * std::sin(2 * M_PI * 3 * t + 0.4) + 0.2 * noise + 50);
    }
    return x;
}

bool have_scipy() { return system("/usr/bin/python3 -c 'import scipy.signal' >/dev/null 2>&1") == 0; }

struct Oracle {
    std::vector<std::vector<double>> sos;
    std::vector<double> y;
};

struct Case {
    double fs, flow;
    int olow;
    double fhigh;
    int ohigh;
    bool zero;
};

// One run of the oracle for every case (each on its own input).
std::vector<Oracle> run_oracle(const std::vector<Case> &cases, const std::vector<std::vector<float>> &inputs)
{
    char dir[] = "/tmp/wavefilt-oracle-XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    std::string list = std::string(dir) + "/cases";
    {
        std::ofstream cl(list);
        for (size_t k = 0; k < cases.size(); k++) {
            std::string in = std::string(dir) + "/in" + std::to_string(k);
            std::ofstream f(in);
            char b[64];
            for (float v : inputs[k]) {
                snprintf(b, sizeof b, "%.9g\n", static_cast<double>(v));
                f << b;
            }
            const Case &c = cases[k];
            snprintf(b, sizeof b, "%.17g %.17g %d ", c.fs, c.flow, c.olow);
            cl << b;
            snprintf(b, sizeof b, "%.17g %d %d ", c.fhigh, c.ohigh, c.zero ? 1 : 0);
            cl << b << in << "\n";
        }
    }
    std::string cmd = std::string("/usr/bin/python3 ") + QV_SOURCE_DIR + "/tests/platform/wavefilt/scipy_oracle.py " + list;
    std::vector<Oracle> out;
    FILE *p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    char line[512];
    while (p && fgets(line, sizeof line, p)) {
        std::istringstream ss(line + 2);
        if (line[0] == 'C') {
            out.emplace_back();
        } else if (line[0] == 'S' && !out.empty()) {
            std::vector<double> s(6);
            for (double &v : s) ss >> v;
            out.back().sos.push_back(s);
        } else if (line[0] == 'Y' && !out.empty()) {
            double v;
            ss >> v;
            out.back().y.push_back(v);
        }
    }
    if (p) {
        EXPECT_EQ(pclose(p), 0);
    }
    EXPECT_EQ(system(("rm -rf '" + std::string(dir) + "'").c_str()), 0);
    return out;
}

typedef std::complex<double> cplx;

// Roots of b0 + b1/z + b2/z^2 (a first-order section has one).
void roots(double b0, double b1, double b2, std::vector<cplx> *out)
{
    if (b2 == 0) {
        out->push_back(-b1 / b0);
        return;
    }
    cplx d = std::sqrt(cplx(b1 * b1 - 4 * b0 * b2));
    out->push_back((-b1 + d) / (2 * b0));
    out->push_back((-b1 - d) / (2 * b0));
}

// The zeros, the poles and the gain of a cascade of sections: two cascades
// with the same ones are the same filter however they share the zeros out.
void zpk(const std::vector<std::vector<double>> &sos, std::vector<cplx> *z, std::vector<cplx> *p, double *k)
{
    *k = 1;
    for (const std::vector<double> &s : sos) {
        *k *= s[0] / s[3];
        roots(s[0], s[1], s[2], z);
        roots(s[3], s[4], s[5], p);
    }
    auto order = [](const cplx &a, const cplx &b) {
        return a.real() != b.real() ? a.real() < b.real() : a.imag() < b.imag();
    };
    std::sort(z->begin(), z->end(), order);
    std::sort(p->begin(), p->end(), order);
}

} // namespace

// The sections (poles, zeros and overall gain) and the filtered samples of
// low-, high- and band-passes of even and odd orders, causal and zero
// phase, agree with scipy within 1e-6.
TEST(Wavefilt, AgreesWithScipy)
{
    if (!have_scipy()) GTEST_SKIP() << "python3-scipy is not installed";
    const std::vector<Case> cases = {
        {100, 1, 4, 5, 4, false}, {100, 0, 0, 5, 3, true},   {100, 2, 5, 0, 0, false},
        {40, 0.05, 2, 15, 6, false}, {20, 0.5, 1, 2, 1, true}, {100, 0.1, 8, 0, 0, false},
    };
    const long n = 3000;
    std::vector<std::vector<float>> inputs;
    for (const Case &c : cases) inputs.push_back(signal_of(n, c.fs));
    std::vector<Oracle> oracle = run_oracle(cases, inputs);
    ASSERT_EQ(oracle.size(), cases.size());
    for (size_t ci = 0; ci < cases.size(); ci++) {
        const Case &c = cases[ci];
        char text[128];
        snprintf(text, sizeof text, "%s %g %d %g %d", c.zero ? "BWZ" : "BW", c.flow, c.olow, c.fhigh, c.ohigh);
        SCOPED_TRACE(text);
        const std::vector<float> &x = inputs[ci];
        const Oracle &o = oracle[ci];
        ASSERT_EQ(o.y.size(), static_cast<size_t>(n));

        // Sections: the same poles, zeros and overall gain.
        double sos[6 * 32];
        int ns = wave_filter_sections(text, 1 / c.fs, sos, 32);
        ASSERT_EQ(ns, static_cast<int>(o.sos.size())) << take_queue();
        std::vector<std::vector<double>> mine;
        for (int k = 0; k < ns; k++) mine.emplace_back(sos + 6 * k, sos + 6 * k + 6);
        std::vector<cplx> zm, pm, zt, pt;
        double km, kt;
        zpk(mine, &zm, &pm, &km);
        zpk(o.sos, &zt, &pt, &kt);
        ASSERT_EQ(zm.size(), zt.size());
        ASSERT_EQ(pm.size(), pt.size());
        for (size_t k = 0; k < zm.size(); k++) EXPECT_LT(std::abs(zm[k] - zt[k]), 1e-6) << "zero " << k;
        for (size_t k = 0; k < pm.size(); k++) EXPECT_LT(std::abs(pm[k] - pt[k]), 1e-9) << "pole " << k;
        EXPECT_NEAR(km, kt, 1e-9 * std::fabs(kt));

        // Samples.
        long count = n;
        double t0 = 100, dt = 1 / c.fs;
        float *buf = static_cast<float *>(malloc(sizeof(float) * static_cast<size_t>(n)));
        std::copy(x.begin(), x.end(), buf);
        long size = n;
        ASSERT_EQ(wave_filter_apply(nullptr, text, &count, &t0, &dt, &buf, &size, 0, nullptr, nullptr, nullptr), 0)
            << take_queue();
        EXPECT_EQ(count, n);
        EXPECT_EQ(t0, 100);
        double peak = 0;
        for (double v : o.y) peak = std::max(peak, std::fabs(v));
        ASSERT_GT(peak, 1);
        long bad = 0;
        for (long i = 0; i < n; i++)
            if (std::fabs(buf[i] - o.y[static_cast<size_t>(i)]) > 1e-6 * peak) bad++;
        EXPECT_EQ(bad, 0);
        free(buf);
    }
}

namespace {

std::vector<float> filtered(const char *text, std::vector<float> x, double bridge = 0)
{
    long n = static_cast<long>(x.size());
    double t0 = 0, dt = 0.01;
    float *p = x.data();
    EXPECT_EQ(wave_filter_apply(nullptr, text, &n, &t0, &dt, &p, nullptr, bridge, nullptr, nullptr, nullptr), 0)
        << take_queue();
    return x;
}

} // namespace

// Gaps stay gaps, never smear into the data: each run of data filters as
// if it stood alone; a short gap within the bridge is filtered over as a
// straight line and stays a gap.
TEST(Wavefilt, Gaps)
{
    const float gap = 2e30f;
    for (const char *text : {"BW 1 4 5 4", "BWZ 0.5 2 10 3"}) {
        SCOPED_TRACE(text);
        std::vector<float> x = signal_of(1000, 100);
        std::vector<float> g = x;
        for (int i = 400; i < 450; i++) g[static_cast<size_t>(i)] = gap;
        std::vector<float> y = filtered(text, g);
        std::vector<float> a = filtered(text, std::vector<float>(x.begin(), x.begin() + 400));
        std::vector<float> b = filtered(text, std::vector<float>(x.begin() + 450, x.end()));
        for (int i = 0; i < 1000; i++) {
            if (i < 400) ASSERT_EQ(y[static_cast<size_t>(i)], a[static_cast<size_t>(i)]) << i;
            else if (i < 450) ASSERT_EQ(y[static_cast<size_t>(i)], gap) << i;
            else ASSERT_EQ(y[static_cast<size_t>(i)], b[static_cast<size_t>(i - 450)]) << i;
        }
        // A gap of two samples within a bridge of 0.05 s.
        std::vector<float> h = x, line = x;
        h[500] = h[501] = gap;
        line[500] = static_cast<float>(x[499] + (x[502] - x[499]) / 3.0);
        line[501] = static_cast<float>(x[499] + 2 * (x[502] - x[499]) / 3.0);
        std::vector<float> yb = filtered(text, h, 0.05), yl = filtered(text, line);
        for (int i = 0; i < 1000; i++) {
            if (i == 500 || i == 501) ASSERT_EQ(yb[static_cast<size_t>(i)], gap);
            else ASSERT_NEAR(yb[static_cast<size_t>(i)], yl[static_cast<size_t>(i)], 1e-3) << i;
        }
    }
}

// A causal filter with a state continues a stream cut into blocks; a block
// that does not follow the last one starts from rest.
TEST(Wavefilt, BlocksContinue)
{
    const char *text = "BW 0.5 3 8 4";
    std::vector<float> x = signal_of(2000, 100), whole = filtered(text, x);
    WaveFilterState *st = nullptr;
    std::vector<float> out;
    double t0 = 0, dt = 0.01;
    for (long at = 0; at < 2000; at += 700) {
        std::vector<float> blk(x.begin() + at, x.begin() + std::min(at + 700, 2000L));
        long n = static_cast<long>(blk.size());
        double t = t0 + at * dt;
        float *p = blk.data();
        ASSERT_EQ(wave_filter_apply(&st, text, &n, &t, &dt, &p, nullptr, 0, nullptr, nullptr, nullptr), 0);
        out.insert(out.end(), blk.begin(), blk.end());
    }
    ASSERT_EQ(out.size(), whole.size());
    for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], whole[i]) << i;
    // Not following on: from rest, like a one-off call.
    std::vector<float> blk(x.begin(), x.begin() + 100);
    long n = 100;
    double t = 1e6;
    float *p = blk.data();
    ASSERT_EQ(wave_filter_apply(&st, text, &n, &t, &dt, &p, nullptr, 0, nullptr, nullptr, nullptr), 0);
    for (int i = 0; i < 100; i++) ASSERT_EQ(blk[static_cast<size_t>(i)], whole[static_cast<size_t>(i)]);
    wave_filter_state_free(st);
}

// Bad texts and corners fail with a message naming the fault; the samples
// stay as they were.
TEST(Wavefilt, BadTexts)
{
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"LP 5 4", "expected 'BW flow olow fhigh ohigh'"},
        {"BW 1 4 5", "expected 'BW flow olow fhigh ohigh'"},
        {"BW 1 4 x 4", "'x' is not a number"},
        {"BW 1 2.5 5 4", "order 2.5 is not a whole number"},
        {"BW 1 65 5 4", "order 65 is not a whole number"},
        {"BW 1 -2 5 4", "'-2' is not a number of 0 or more"},
        {"BW 6 4 5 4", "the low corner 6 Hz is not below the high corner 5 Hz"},
        {"BW 1 4 60 4", "corner 60 Hz is not below the Nyquist frequency 50 Hz"},
        {"BW 1 4 5 4; BWX 1", "bad filter 'BWX 1'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        take_queue();
        std::vector<float> x = signal_of(50, 100), y = x;
        long n = 50;
        double t0 = 0, dt = 0.01;
        float *p = y.data();
        EXPECT_EQ(wave_filter_apply(nullptr, c.text, &n, &t0, &dt, &p, nullptr, 0, nullptr, nullptr, nullptr), -1);
        std::string q = take_queue();
        EXPECT_NE(q.find(std::string("wave_filter_apply: ")), std::string::npos) << q;
        EXPECT_NE(q.find(c.message), std::string::npos) << q;
        EXPECT_EQ(x, y);
    }
    EXPECT_EQ(wave_filter_check("BW 1 4 5 4; BWZ 0 0 2 2"), 0);
    EXPECT_EQ(wave_filter_check(" none "), 0);
    EXPECT_EQ(wave_filter_check("BW"), -1);
    take_queue();
}
