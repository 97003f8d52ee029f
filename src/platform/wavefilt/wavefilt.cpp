// Butterworth filters as cascaded second-order sections.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "basekit.h"
#include "wavefilt.h"

namespace {

typedef std::complex<double> cplx;

struct Section {
    double b0, b1, b2, a1, a2;
};

struct Stage {
    bool zero_phase = false;
    std::vector<Section> sections;
};

struct FilterDef {
    bool zero_phase;
    double flow, fhigh;
    int olow, ohigh;
};

const int kMaxOrder = 64;

inline bool is_gap(float v) { return v > 1e30f; }

// A sample that is not finite (NaN, infinities) is no data: one would
// spread through every later output of the filter. It becomes a gap, the
// trace library's marker, before anything else.
const float kGapMarker = 2.0e30f;

// "BW 1 4 5 4; BWZ 0 0 2 2" into defs; false with a message.
bool parse(const char *me, const char *text, std::vector<FilterDef> *out)
{
    out->clear();
    if (!text) text = "";
    std::string all(text);
    size_t start = 0;
    while (start <= all.size()) {
        size_t semi = all.find(';', start);
        std::string part = all.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        while (!part.empty() && isspace(static_cast<unsigned char>(part[0]))) part.erase(0, 1);
        while (!part.empty() && isspace(static_cast<unsigned char>(part.back()))) part.pop_back();
        start = semi == std::string::npos ? all.size() + 1 : semi + 1;
        std::vector<std::string> words;
        size_t i = 0;
        while (i < part.size()) {
            while (i < part.size() && isspace(static_cast<unsigned char>(part[i]))) i++;
            size_t j = i;
            while (j < part.size() && !isspace(static_cast<unsigned char>(part[j]))) j++;
            if (j > i) words.push_back(part.substr(i, j - i));
            i = j;
        }
        if (words.empty() || (words.size() == 1 && words[0] == "none")) continue;
        FilterDef s{};
        if ((words[0] != "BW" && words[0] != "BWZ") || words.size() != 5) {
            log_message(0, "%s: bad filter '%s': expected 'BW flow olow fhigh ohigh' or 'BWZ flow olow fhigh ohigh'.\n",
                        me, part.c_str());
            return false;
        }
        s.zero_phase = words[0] == "BWZ";
        double v[4];
        for (int k = 0; k < 4; k++) {
            char *end = nullptr;
            v[k] = text_to_double(words[static_cast<size_t>(k + 1)].c_str(), &end);
            if (!end || *end || !std::isfinite(v[k]) || v[k] < 0) {
                log_message(0, "%s: bad filter '%s': '%s' is not a number of 0 or more.\n", me, part.c_str(),
                            words[static_cast<size_t>(k + 1)].c_str());
                return false;
            }
        }
        for (int k : {1, 3}) {
            if (v[k] != std::floor(v[k]) || v[k] > kMaxOrder) {
                log_message(0, "%s: bad filter '%s': order %s is not a whole number from 0 to %d.\n", me,
                            part.c_str(), words[static_cast<size_t>(k + 1)].c_str(), kMaxOrder);
                return false;
            }
        }
        s.flow = v[0];
        s.olow = static_cast<int>(v[1]);
        s.fhigh = v[2];
        s.ohigh = static_cast<int>(v[3]);
        if (s.flow == 0) s.olow = 0;
        if (s.fhigh == 0) s.ohigh = 0;
        if (s.olow > 0 && s.ohigh > 0 && s.flow >= s.fhigh) {
            log_message(0, "%s: bad filter '%s': the low corner %g Hz is not below the high corner %g Hz.\n", me,
                        part.c_str(), s.flow, s.fhigh);
            return false;
        }
        out->push_back(s);
    }
    return true;
}

// One side (low- or high-pass) of order n at corner fc (Hz) for sampling
// rate fs, appended as sections; the gain goes into the side's first one.
void butterworth(int n, double fc, double fs, bool highpass, std::vector<Section> *out)
{
    // Pre-warped analogue corner for the bilinear transform s = 2fs (z-1)/(z+1).
    const double k2 = 2 * fs, wc = k2 * std::tan(M_PI * fc / fs);
    // Analogue prototype poles in the left half plane, moved to the corner.
    std::vector<cplx> poles;
    for (int i = 0; i < n; i++) {
        double theta = M_PI * (2.0 * i + 1 - n) / (2.0 * n);
        cplx p = -std::exp(cplx(0, theta));
        poles.push_back(highpass ? wc / p : wc * p);
    }
    // Digital poles; the zeros are all at z = -1 (low-pass) or z = +1
    // (high-pass). Gain so that the pass band has unit amplitude.
    std::vector<cplx> zp;
    for (const cplx &p : poles) zp.push_back((k2 + p) / (k2 - p));
    cplx g = 1;
    if (!highpass) {
        for (const cplx &p : poles) g *= wc / (k2 - p);
    } else {
        for (const cplx &p : poles) g *= k2 / (k2 - p);
    }
    double gain = g.real();
    const double zero = highpass ? 1.0 : -1.0;
    // Real pole first (odd order), then the conjugate pairs from the one
    // farthest from the unit circle.
    std::vector<Section> secs;
    std::vector<cplx> upper;
    for (const cplx &p : zp) {
        if (std::fabs(p.imag()) < 1e-12 * std::max(1.0, std::abs(p)))
            secs.push_back({1, -zero, 0, -p.real(), 0});
        else if (p.imag() > 0)
            upper.push_back(p);
    }
    std::sort(upper.begin(), upper.end(), [](const cplx &a, const cplx &b) { return std::abs(a) < std::abs(b); });
    for (const cplx &p : upper) secs.push_back({1, -2 * zero, 1, -2 * p.real(), std::norm(p)});
    if (!secs.empty()) {
        secs[0].b0 *= gain;
        secs[0].b1 *= gain;
        secs[0].b2 *= gain;
    }
    out->insert(out->end(), secs.begin(), secs.end());
}

bool design(const char *me, const std::vector<FilterDef> &defs, double dt, std::vector<Stage> *stages)
{
    stages->clear();
    if (!(dt > 0) || !std::isfinite(dt)) {
        log_message(0, "%s: sample interval %g is not positive.\n", me, dt);
        return false;
    }
    const double fs = 1 / dt, nyquist = fs / 2;
    for (const FilterDef &s : defs) {
        for (double f : {s.olow ? s.flow : 0, s.ohigh ? s.fhigh : 0}) {
            if (f >= nyquist) {
                log_message(0, "%s: corner %g Hz is not below the Nyquist frequency %g Hz.\n", me, f, nyquist);
                return false;
            }
        }
        Stage st;
        st.zero_phase = s.zero_phase;
        if (s.olow > 0) butterworth(s.olow, s.flow, fs, true, &st.sections);
        if (s.ohigh > 0) butterworth(s.ohigh, s.fhigh, fs, false, &st.sections);
        if (!st.sections.empty()) stages->push_back(st);
    }
    return true;
}

// Runs x[0..n) through K sections in place, all sections per sample: the
// sections' recursions then overlap in the processor instead of running
// one long chain after the other.
template <int K>
void run_k(const Section *secs, double *z, double *x, long n, bool reverse)
{
    double b0[K], b1[K], b2[K], a1[K], a2[K], z0[K], z1[K];
    for (int k = 0; k < K; k++) {
        b0[k] = secs[k].b0;
        b1[k] = secs[k].b1;
        b2[k] = secs[k].b2;
        a1[k] = secs[k].a1;
        a2[k] = secs[k].a2;
        z0[k] = z[2 * k];
        z1[k] = z[2 * k + 1];
    }
    const long step = reverse ? -1 : 1;
    long i = reverse ? n - 1 : 0;
    for (long c = 0; c < n; c++, i += step) {
        double v = x[i];
        for (int k = 0; k < K; k++) {
            double y = b0[k] * v + z0[k];
            z0[k] = b1[k] * v - a1[k] * y + z1[k];
            z1[k] = b2[k] * v - a2[k] * y;
            v = y;
        }
        x[i] = v;
    }
    for (int k = 0; k < K; k++) {
        z[2 * k] = z0[k];
        z[2 * k + 1] = z1[k];
    }
}

// Runs x[0..n) through the sections in place, in groups of up to eight;
// z holds two numbers a section.
void run(const std::vector<Section> &secs, double *z, double *x, long n, bool reverse)
{
    for (size_t k = 0; k < secs.size();) {
        size_t m = std::min<size_t>(8, secs.size() - k);
        const Section *s = secs.data() + k;
        double *zz = z + 2 * k;
        switch (m) {
        case 1: run_k<1>(s, zz, x, n, reverse); break;
        case 2: run_k<2>(s, zz, x, n, reverse); break;
        case 3: run_k<3>(s, zz, x, n, reverse); break;
        case 4: run_k<4>(s, zz, x, n, reverse); break;
        case 5: run_k<5>(s, zz, x, n, reverse); break;
        case 6: run_k<6>(s, zz, x, n, reverse); break;
        case 7: run_k<7>(s, zz, x, n, reverse); break;
        default: run_k<8>(s, zz, x, n, reverse); break;
        }
        k += m;
    }
}

// The samples c..c+m-1 of the run [a, b) of s as doubles, with straight
// lines over the gaps inside the run (the run starts and ends with data).
void load(const float *s, long a, long b, long c, long m, double *out)
{
    for (long j = 0; j < m; j++) {
        long q = c + j;
        if (!is_gap(s[q])) {
            out[j] = s[q];
            continue;
        }
        long g0 = q, g1 = q;
        while (g0 > a && is_gap(s[g0 - 1])) g0--;
        while (g1 < b && is_gap(s[g1])) g1++;
        double v0 = s[g0 - 1], v1 = s[g1];
        out[j] = v0 + (v1 - v0) * static_cast<double>(q - g0 + 1) / static_cast<double>(g1 - g0 + 1);
    }
}

} // namespace

struct WaveFilterState {
    std::string text;
    double dt = 0, tnext = 0;
    std::vector<std::vector<double>> z; // per stage
};

extern "C" {

int wave_filter_check(const char *filter)
try {
    std::vector<FilterDef> defs;
    return parse("wave_filter_check", filter, &defs) ? 0 : -1;
} catch (const std::bad_alloc &) {
    log_message(1, "wave_filter_check: out of memory.\n");
    return -1;
}

int wave_filter_sections(const char *filter, double dt, double *sos, int max)
try {
    const char *me = "wave_filter_sections";
    std::vector<FilterDef> defs;
    std::vector<Stage> stages;
    if (!parse(me, filter, &defs) || !design(me, defs, dt, &stages)) return -1;
    int n = 0;
    for (const Stage &st : stages)
        for (const Section &s : st.sections) {
            if (sos && n < max) {
                double *o = sos + 6 * n;
                o[0] = s.b0;
                o[1] = s.b1;
                o[2] = s.b2;
                o[3] = 1;
                o[4] = s.a1;
                o[5] = s.a2;
            }
            n++;
        }
    return n;
} catch (const std::bad_alloc &) {
    log_message(1, "wave_filter_sections: out of memory.\n");
    return -1;
}

void wave_filter_state_free(WaveFilterState *state) { delete state; }

int wave_filter_apply(WaveFilterState **state, const char *filter, long *nsamp, double *tstart, double *dt,
                      float **buf, long *bufsize, double bridge, void *reserved1, void *reserved2,
                      void *reserved3)
{
    const char *me = "wave_filter_apply";
    (void)bufsize;
    (void)reserved1;
    (void)reserved2;
    (void)reserved3;
    if (!nsamp || !tstart || !dt || !buf) {
        log_message(0, "%s: missing count, start time, interval or buffer.\n", me);
        return -1;
    }
    std::vector<FilterDef> defs;
    std::vector<Stage> stages;
    if (!parse(me, filter, &defs) || !design(me, defs, *dt, &stages)) return -1;
    const long n = *nsamp;
    if (n < 0 || (n > 0 && !*buf)) {
        log_message(0, "%s: bad sample count %ld.\n", me, n);
        return -1;
    }
    if (n == 0) return 0;
    float *s = *buf;
    for (long i = 0; i < n; i++)
        if (!std::isfinite(s[i])) s[i] = kGapMarker;
    if (stages.empty()) return 0;
    // Continue a causal stream only where the last block ended.
    WaveFilterState *st = state ? *state : nullptr;
    bool resume = st && st->text == filter && std::fabs(st->dt - *dt) <= 1e-9 * *dt &&
                  std::fabs(st->tnext - *tstart) <= 0.5 * *dt;
    std::vector<std::vector<double>> z(stages.size());
    for (size_t k = 0; k < stages.size(); k++) {
        z[k].assign(2 * stages[k].sections.size(), 0.0);
        if (resume && st->z.size() == stages.size() && st->z[k].size() == z[k].size() && !stages[k].zero_phase)
            z[k] = st->z[k];
    }
    const long max_bridge = bridge > 0 ? static_cast<long>(std::floor(bridge / *dt + 1e-9)) : 0;
    std::vector<double> x;
    bool any_zero_phase = false;
    for (const Stage &sg : stages) any_zero_phase = any_zero_phase || sg.zero_phase;
    long i = 0;
    bool first_run = true;
    while (i < n) {
        while (i < n && is_gap(s[i])) i++;
        if (i >= n) break;
        // A run of data, extended over short gaps between data.
        long a = i, b = i;
        while (true) {
            while (b < n && !is_gap(s[b])) b++;
            long g = b;
            while (g < n && is_gap(s[g])) g++;
            if (b < n && g < n && g - b <= max_bridge) {
                b = g;
                continue;
            }
            break;
        }
        bool continues = first_run && a == 0 && resume;
        bool last_run = b == n;
        std::vector<std::vector<double>> zz(stages.size());
        for (size_t k = 0; k < stages.size(); k++) {
            zz[k].assign(z[k].size(), 0.0);
            if (continues && !stages[k].zero_phase) zz[k] = z[k];
        }
        if (!any_zero_phase) {
            // Causal only: the run goes through in small blocks, so that no
            // second copy of the samples is made.
            double block[4096];
            for (long c = a; c < b; c += 4096) {
                long m = std::min(4096L, b - c);
                load(s, a, b, c, m, block);
                for (size_t k = 0; k < stages.size(); k++) run(stages[k].sections, zz[k].data(), block, m, false);
                for (long j = 0; j < m; j++)
                    if (!is_gap(s[c + j])) s[c + j] = static_cast<float>(block[j]);
            }
        } else {
            try {
                x.resize(static_cast<size_t>(b - a));
            } catch (...) {
                log_message(1, "%s: malloc() error.\n", me);
                return -1;
            }
            load(s, a, b, a, b - a, x.data());
            for (size_t k = 0; k < stages.size(); k++) {
                run(stages[k].sections, zz[k].data(), x.data(), b - a, false);
                if (stages[k].zero_phase) {
                    std::vector<double> back(zz[k].size(), 0.0);
                    run(stages[k].sections, back.data(), x.data(), b - a, true);
                }
            }
            for (long j = a; j < b; j++)
                if (!is_gap(s[j])) s[j] = static_cast<float>(x[static_cast<size_t>(j - a)]);
        }
        if (last_run)
            for (size_t k = 0; k < stages.size(); k++)
                if (!stages[k].zero_phase) z[k] = zz[k];
        first_run = false;
        i = b;
    }
    if (state) {
        if (!*state) *state = new (std::nothrow) WaveFilterState;
        if (*state) {
            (*state)->text = filter;
            (*state)->dt = *dt;
            (*state)->tnext = *tstart + n * *dt;
            // A block that ends in a gap leaves the next one starting from rest.
            if (is_gap(s[n - 1])) {
                for (auto &v : z) std::fill(v.begin(), v.end(), 0.0);
            }
            (*state)->z = z;
        }
    }
    return 0;
}

} // extern "C"
