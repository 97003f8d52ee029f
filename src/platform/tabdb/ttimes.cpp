// First P and S travel times for the expression functions ptime and stime.
//
// The earth is the IASP91 model (Kennett and Engdahl, 1991), cut into thin
// spherical shells in each of which the velocity follows a power of the
// radius, v = A r^B, matched to the model at both ends of the shell. In such
// a shell the distance and time of a ray of parameter p are exact:
// X = acos(p / eta) / (1 - B) and T = sqrt(eta^2 - p^2) / (1 - B) between
// its ends, eta = r / v (the Mohorovicic law), and the velocity is
// continuous from shell to shell except at the model's discontinuities.
// Sampling p gives the distance and time of every ray; the first arrival at
// a distance is the earliest ray (interpolated between neighbouring samples
// of one branch), or the wave diffracted along the core for distances
// beyond the direct rays; past 120 degrees, where diffracted waves fade,
// the waves through the core (PKP, SKS). S means the S wave itself where it
// exists, not the earlier SKS.

#include <cmath>
#include <list>
#include <mutex>
#include <vector>

#include "tabdb_internal.h"

namespace tabdb {

namespace {

const double kR = 6371.0;
const double kCmb = 3482.0, kIcb = 1217.1;
// Farthest distance (degrees) at which a wave diffracted along the core
// counts: beyond it stations see the waves through the core first.
const double kDiffracted = 120.0;

// IASP91: P and S velocity (km/s) at radius r (km).
void iasp91(double r, double *vp, double *vs)
{
    double x = r / kR;
    if (r <= kIcb) {
        *vp = 11.24094 - 4.09689 * x * x;
        *vs = 3.56454 - 3.45241 * x * x;
    } else if (r <= kCmb) {
        *vp = 10.03904 + 3.75665 * x - 13.67046 * x * x;
        *vs = 0;
    } else if (r <= 3631.0) {
        *vp = 14.49470 - 1.47089 * x;
        *vs = 8.16616 - 1.58206 * x;
    } else if (r <= 5611.0) {
        *vp = 25.1486 - 41.1538 * x + 51.9932 * x * x - 26.6083 * x * x * x;
        *vs = 12.9303 - 21.2590 * x + 27.8988 * x * x - 14.1080 * x * x * x;
    } else if (r <= 5711.0) {
        *vp = 25.969838 - 16.93412 * x;
        *vs = 20.768902 - 16.53147 * x;
    } else if (r <= 5961.0) {
        *vp = 29.38896 - 21.40656 * x;
        *vs = 17.70732 - 13.50652 * x;
    } else if (r <= 6161.0) {
        *vp = 30.78765 - 23.25415 * x;
        *vs = 15.24213 - 11.08552 * x;
    } else if (r <= 6251.0) {
        *vp = 25.41389 - 17.69722 * x;
        *vs = 5.75020 - 1.27420 * x;
    } else if (r <= 6336.0) {
        *vp = 8.78541 - 0.74953 * x;
        *vs = 6.706231 - 2.248585 * x;
    } else if (r <= 6351.0) {
        *vp = 6.50;
        *vs = 3.75;
    } else {
        *vp = 5.80;
        *vs = 3.36;
    }
}

struct Shell {
    double a, b;   // top and bottom radius
    double va, vb; // velocity at the top and at the bottom
    double ea, eb; // eta = r / v at the top and at the bottom
    double k;      // 1 / (1 - B), or 0 for a shell taken as homogeneous
};

enum Branch { B_MANTLE, B_OUTER, B_INNER, B_NONE };

struct Ray {
    double x = 0, t = 0; // from the surface down to the turning point
    Branch branch = B_NONE;
};

// Distance and time of a ray of parameter p from radius a (eta ea) down
// to radius b (eta eb), or to its turning point when it turns on the way.
// Returns true when it turned.
bool through(const Shell &s, double p, double ea, double eb, double rb, double *x, double *t)
{
    if (s.k > 0) {
        bool turns = p >= eb;
        double fb = turns ? 0 : std::acos(p / eb), gb = turns ? 0 : std::sqrt(eb * eb - p * p);
        *x += s.k * (std::acos(p / ea) - fb);
        *t += s.k * (std::sqrt(ea * ea - p * p) - gb);
        return turns;
    }
    // Homogeneous: a straight ray at distance d = p v from the centre.
    double v = 0.5 * (s.va + s.vb), d = p * v, a = ea * v;
    bool turns = d >= rb || rb <= 0;
    *x += std::acos(d / a) - (turns ? 0 : std::acos(d / rb));
    *t += (std::sqrt(a * a - d * d) - (turns ? 0 : std::sqrt(rb * rb - d * d))) / v;
    return turns;
}

struct Model {
    std::vector<Shell> shells; // from the surface down
    size_t first_outer = 0, first_inner = 0;
    double pmax = 0;
    std::vector<double> p; // fixed grid of ray parameters
    std::vector<Ray> full;
    double p_graze = 0;

    Branch branch_of(size_t i) const
    {
        return i >= first_inner ? B_INNER : i >= first_outer ? B_OUTER : B_MANTLE;
    }
    // From the surface down to the turning point.
    Ray integrate(double p) const
    {
        Ray r;
        for (size_t i = 0; i < shells.size(); i++) {
            const Shell &s = shells[i];
            if (p >= s.ea) {
                // Turned back at the top of this shell: a reflection at the
                // core's boundaries is no direct ray.
                r.branch = (i == first_outer || i == first_inner) ? B_NONE : branch_of(i == 0 ? 0 : i - 1);
                return r;
            }
            if (through(s, p, s.ea, s.eb, s.b, &r.x, &r.t)) {
                r.branch = branch_of(i);
                return r;
            }
        }
        r.branch = B_INNER;
        return r;
    }
    // Velocity and eta at radius r inside shell s.
    static double eta_in(const Shell &s, double r)
    {
        double v = s.va;
        if (s.a > s.b && s.b > 0) v = s.va * std::pow(r / s.a, std::log(s.va / s.vb) / std::log(s.a / s.b));
        return r / v;
    }
    // From the surface down to radius rs (above the turning point).
    void partial(double p, double rs, double *x, double *t) const
    {
        *x = *t = 0;
        for (const Shell &s : shells) {
            if (s.a <= rs) return;
            double rb = std::max(s.b, rs), eb = rb == s.b ? s.eb : eta_in(s, rb);
            if (p >= eb) return; // not for p below the source's limit
            through(s, p, s.ea, eb, rb, x, t);
        }
    }
    double eta_at(double r) const
    {
        for (const Shell &s : shells)
            if (r > s.b || s.b <= 0) return eta_in(s, r);
        return 0;
    }
};

void build(Model &m, bool s_wave)
{
    // Shell boundaries at the model's discontinuities, thin shells between.
    const double bounds[] = {kR, 6351, 6336, 6251, 6161, 5961, 5711, 5611, 3631, kCmb, kIcb, 0};
    for (size_t k = 0; k + 1 < sizeof bounds / sizeof bounds[0]; k++) {
        double top = bounds[k], bottom = bounds[k + 1];
        double step = top > kR - 800 ? 5.0 : top > kCmb ? 20.0 : 25.0;
        int n = std::max(1, static_cast<int>(std::ceil((top - bottom) / step)));
        if (bottom == kCmb) m.first_outer = m.shells.size() + static_cast<size_t>(n);
        if (bottom == kIcb) m.first_inner = m.shells.size() + static_cast<size_t>(n);
        for (int i = 0; i < n; i++) {
            Shell s;
            s.a = top - (top - bottom) * i / n;
            s.b = top - (top - bottom) * (i + 1) / n;
            // Velocities just inside the shell's ends, so that each region
            // keeps its own values at a discontinuity.
            double vp, vs;
            iasp91(s.a - 1e-6, &vp, &vs);
            // S waves cross the liquid outer core as P waves (SKS); the
            // inner core is crossed as P as well.
            s.va = s_wave && s.a > kCmb ? vs : vp;
            iasp91(s.b + 1e-6, &vp, &vs);
            s.vb = s_wave && s.a > kCmb ? vs : vp;
            s.ea = s.a / s.va;
            s.eb = s.b > 0 ? s.b / s.vb : 0;
            s.k = 0;
            if (s.b > 0) {
                double bexp = std::log(s.va / s.vb) / std::log(s.a / s.b);
                if (bexp < 1 - 1e-6) s.k = 1 / (1 - bexp);
            }
            m.shells.push_back(s);
        }
    }
    m.pmax = m.shells[0].ea;
    const int n = 3000;
    m.p.resize(n);
    m.full.resize(n);
    for (int i = 0; i < n; i++) {
        m.p[static_cast<size_t>(i)] = m.pmax * i / n;
        m.full[static_cast<size_t>(i)] = m.integrate(m.p[static_cast<size_t>(i)]);
    }
    // The ray that grazes the core: beyond it the wave is diffracted.
    m.p_graze = m.shells[m.first_outer - 1].eb * (1 + 1e-9);
}

Model g_models[2];
std::once_flag g_once[2];

struct Sample {
    double p, x, t;
};

// The rays of one source depth, by branch.
struct DepthTable {
    bool s_wave;
    double depth;
    std::vector<Sample> up, branch[3];
    double xg, tg, pg; // the grazing ray
};

std::mutex g_cache_lock;
std::list<DepthTable> g_cache; // most recent first

DepthTable make_table(const Model &m, bool s_wave, double depth)
{
    DepthTable d;
    d.s_wave = s_wave;
    d.depth = depth;
    double rs = kR - depth;
    double eta = m.eta_at(rs);
    std::vector<double> ps;
    for (double p : m.p)
        if (p < eta) ps.push_back(p);
    // Rays that leave the source nearly horizontally, where the distance
    // changes fastest.
    for (int k = 1; k <= 40; k++) {
        double p = eta * (1 - std::pow(0.7, k));
        if (ps.empty() || p > ps.back()) ps.push_back(p);
    }
    size_t grid = 0;
    for (double p : ps) {
        Ray full;
        while (grid < m.p.size() && m.p[grid] < p) grid++;
        full = grid < m.p.size() && m.p[grid] == p ? m.full[grid] : m.integrate(p);
        double xs, ts;
        m.partial(p, rs, &xs, &ts);
        d.up.push_back({p, xs, ts});
        if (full.branch == B_NONE) continue;
        double x = 2 * full.x - xs, t = 2 * full.t - ts;
        d.branch[full.branch].push_back({p, x, t});
    }
    Ray g = m.integrate(m.p_graze);
    double xs, ts;
    m.partial(m.p_graze, rs, &xs, &ts);
    d.xg = 2 * g.x - xs;
    d.tg = 2 * g.t - ts;
    d.pg = m.p_graze;
    // One branch from the source outwards: the rays that leave upwards
    // (steep to horizontal), then those that leave downwards and turn in
    // the mantle (horizontal to steep), ending with the ray that grazes the
    // core, where the diffracted wave takes over.
    std::vector<Sample> &near = d.up;
    near.insert(near.end(), d.branch[B_MANTLE].rbegin(), d.branch[B_MANTLE].rend());
    near.push_back({d.pg, d.xg, d.tg});
    d.branch[B_MANTLE].clear();
    return d;
}

double fold(double x)
{
    x = std::fmod(x, 2 * M_PI);
    return x > M_PI ? 2 * M_PI - x : x;
}

// Earliest time at distance x along one branch (samples in ray-parameter
// order), interpolating between neighbouring rays.
void earliest(const std::vector<Sample> &s, double x, double *best)
{
    for (size_t i = 0; i + 1 < s.size(); i++) {
        double x0 = fold(s[i].x), x1 = fold(s[i + 1].x);
        if ((x - x0) * (x - x1) > 0) continue;
        double t = x0 == x1 ? std::min(s[i].t, s[i + 1].t) : s[i].t + (s[i + 1].t - s[i].t) * (x - x0) / (x1 - x0);
        if (t < *best) *best = t;
    }
}

} // namespace

bool travel_time(bool s_wave, double distance_deg, double depth_km, double *seconds)
{
    if (!(distance_deg >= 0 && distance_deg <= 180 && depth_km >= 0 && depth_km <= 800)) return false;
    const int w = s_wave ? 1 : 0;
    std::call_once(g_once[w], [&] { build(g_models[w], s_wave); });
    const Model &m = g_models[w];
    const double x = distance_deg * M_PI / 180.0;
    std::lock_guard<std::mutex> g(g_cache_lock);
    auto it = g_cache.begin();
    while (it != g_cache.end() && !(it->s_wave == s_wave && it->depth == depth_km)) ++it;
    if (it == g_cache.end()) {
        g_cache.push_front(make_table(m, s_wave, depth_km));
        if (g_cache.size() > 32) g_cache.pop_back();
    } else if (it != g_cache.begin()) {
        g_cache.splice(g_cache.begin(), g_cache, it);
    }
    const DepthTable &d = g_cache.front();
    // The direct wave, diffracted along the core up to kDiffracted; beyond
    // it, the waves through the core.
    double best = HUGE_VAL;
    earliest(d.up, x, &best);
    if (x > d.xg && distance_deg <= kDiffracted) best = std::min(best, d.tg + d.pg * (x - d.xg));
    if (!std::isfinite(best)) {
        earliest(d.branch[B_OUTER], x, &best);
        earliest(d.branch[B_INNER], x, &best);
    }
    if (!std::isfinite(best)) return false;
    *seconds = best;
    return true;
}

} // namespace tabdb
