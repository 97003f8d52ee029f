// Travel times of the first P and S arrivals in a spherical earth model.
//
// The earth is cut into thin spherical shells in each of which the
// velocity follows a power of the radius, v = A r^B, matched to the model at
// both ends of the shell. In such a shell the distance and time of a ray of
// parameter p are exact: X = acos(p / eta) / (1 - B) and
// T = sqrt(eta^2 - p^2) / (1 - B) between its ends, eta = r / v (the
// Mohorovicic law), and the velocity is continuous from shell to shell
// except at the model's discontinuities. Sampling p gives the distance and
// time of every ray; the first arrival at a distance is the earliest ray
// (interpolated between neighbouring samples of one branch), or the wave
// diffracted along the core for distances beyond the direct rays; past 125
// degrees, where diffracted waves fade, the waves through the core (PKP,
// SKS). S means the S wave itself where it exists, not the earlier SKS.
//
// The built-in model is IASP91 (Kennett and Engdahl, 1991) in its
// published polynomial form; other models are read from velocity tables.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "phasetime.h"

namespace {

const double kRadius = 6371.0;
const double kCmb91 = 3482.0, kIcb91 = 1217.1;
// Farthest distance (degrees) at which a wave diffracted along the core
// counts, as the published tables give it: beyond it stations see the
// waves through the core first. Where no wave through the core reaches
// (just past it, for shallow sources) the diffracted wave stays the first,
// so that every distance has a time.
const double kDiffracted = 125.0;
// Look-up buckets of a branch, over 0 to pi radians.
const int kBuckets = 1800;

// A spherical earth: P and S velocity (km/s) at a radius (km), and the
// radii where shells must end (discontinuities and table points), from the
// surface down to 0.
struct Earth {
    double radius = kRadius, cmb = 0, icb = 0;
    std::vector<double> bounds;
    std::function<void(double r, double *vp, double *vs)> velocity;
};

// IASP91: P and S velocity (km/s) at radius r (km).
void iasp91(double r, double *vp, double *vs)
{
    const double kIcb = kIcb91, kCmb = kCmb91;
    double x = r / kRadius;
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


Earth iasp91_earth()
{
    Earth e;
    e.cmb = kCmb91;
    e.icb = kIcb91;
    e.bounds = {kRadius, 6351, 6336, 6251, 6161, 5961, 5711, 5611, 3631, kCmb91, kIcb91, 0};
    e.velocity = iasp91;
    return e;
}

// A velocity table: "depth vp vs [density]" lines after two header lines.
bool table_earth(const std::string &path, Earth *e)
{
    const char *me = "travel_times";
    FILE *f = fopen(path.c_str(), "r");
    if (!f) {
        log_message(1, "%s: cannot open model file %s.\n", me, path.c_str());
        return false;
    }
    struct Point {
        double depth, vp, vs;
    };
    std::vector<Point> pts;
    char line[512];
    int no = 0;
    bool ok = true;
    while (fgets(line, sizeof line, f)) {
        if (++no <= 2) continue;
        char *end = nullptr;
        Point p{};
        const char *s = line;
        while (*s == ' ' || *s == '\t') s++;
        if (*s == '\0' || *s == '\n' || *s == '\r' || *s == '#') continue;
        p.depth = text_to_double(s, &end);
        if (end == s) ok = false;
        s = end;
        p.vp = text_to_double(s, &end);
        if (end == s) ok = false;
        s = end;
        p.vs = text_to_double(s, &end);
        if (end == s) ok = false;
        if (!ok || !(p.vp > 0) || p.vs < 0 || (!pts.empty() && p.depth < pts.back().depth)) {
            log_message(0, "%s: model file %s, line %d: expected depth, vp and vs with depth increasing.\n", me,
                        path.c_str(), no);
            ok = false;
            break;
        }
        pts.push_back(p);
    }
    fclose(f);
    if (!ok) return false;
    if (pts.size() < 2 || pts.front().depth != 0 || pts.back().depth < kRadius - 1e-3) {
        log_message(0, "%s: model file %s does not reach from the surface to the centre.\n", me, path.c_str());
        return false;
    }
    e->radius = kRadius;
    e->bounds.clear();
    for (const Point &p : pts) {
        double r = std::max(0.0, kRadius - p.depth);
        if (e->bounds.empty() || r < e->bounds.back()) e->bounds.push_back(r);
    }
    if (e->bounds.back() != 0) e->bounds.push_back(0);
    // The outer core: where the S velocity is 0 below the crust, down to
    // where it rises again.
    e->cmb = e->icb = 0;
    for (size_t i = 1; i < pts.size(); i++) {
        if (e->cmb == 0 && pts[i].vs == 0 && pts[i].depth > 100) e->cmb = std::max(0.0, kRadius - pts[i].depth);
        if (e->cmb > 0 && e->icb == 0 && pts[i].vs > 0 && pts[i].depth > kRadius - e->cmb)
            e->icb = std::max(0.0, kRadius - pts[i].depth);
    }
    e->velocity = [pts](double r, double *vp, double *vs) {
        double d = kRadius - r;
        for (size_t i = 0; i + 1 < pts.size(); i++) {
            const Point &a = pts[i], &b = pts[i + 1];
            if (d < a.depth || d > b.depth || b.depth == a.depth) continue;
            double f = (d - a.depth) / (b.depth - a.depth);
            *vp = a.vp + (b.vp - a.vp) * f;
            *vs = a.vs + (b.vs - a.vs) * f;
            return;
        }
        *vp = pts.back().vp;
        *vs = pts.back().vs;
    };
    return true;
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
    double radius = 0;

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

void build(Model &m, const Earth &e, bool s_wave)
{
    // Shell boundaries at the model's discontinuities, thin shells between.
    const std::vector<double> &bounds = e.bounds;
    const double kR = e.radius, kCmb = e.cmb;
    m.first_outer = m.first_inner = static_cast<size_t>(-1) / 2;
    for (size_t k = 0; k + 1 < bounds.size(); k++) {
        double top = bounds[k], bottom = bounds[k + 1];
        double step = top > kR - 800 ? 5.0 : top > kCmb ? 20.0 : 25.0;
        int n = std::max(1, static_cast<int>(std::ceil((top - bottom) / step)));
        if (bottom == e.cmb) m.first_outer = m.shells.size() + static_cast<size_t>(n);
        if (bottom == e.icb) m.first_inner = m.shells.size() + static_cast<size_t>(n);
        for (int i = 0; i < n; i++) {
            Shell s;
            s.a = top - (top - bottom) * i / n;
            s.b = top - (top - bottom) * (i + 1) / n;
            // Velocities just inside the shell's ends, so that each region
            // keeps its own values at a discontinuity.
            double vp, vs;
            e.velocity(s.a - 1e-6, &vp, &vs);
            // S waves cross the liquid outer core as P waves (SKS); the
            // inner core is crossed as P as well.
            s.va = s_wave && s.a > kCmb ? vs : vp;
            e.velocity(s.b + 1e-6, &vp, &vs);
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
    m.radius = kR;
    m.p_graze = m.first_outer < m.shells.size() ? m.shells[m.first_outer - 1].eb * (1 + 1e-9) : m.pmax;
}


struct Sample {
    double p, x, t;
};

// The segments of a branch (between neighbouring rays) that reach into
// each bucket of distance, in ray order: a look-up walks the few segments
// of its bucket rather than the whole branch.
struct BranchIndex {
    std::vector<unsigned> start; // kBuckets + 1 offsets into segment
    std::vector<unsigned> segment;
};

// The rays of one source depth, by branch.
struct DepthTable {
    bool s_wave;
    double depth;
    std::vector<Sample> up, branch[3];
    BranchIndex index_up, index[3];
    double xg, tg, pg; // the grazing ray
};

int bucket_of(double x)
{
    int b = static_cast<int>(x / M_PI * kBuckets);
    return b < 0 ? 0 : b >= kBuckets ? kBuckets - 1 : b;
}

void make_index(const std::vector<Sample> &s, BranchIndex *ix)
{
    std::vector<unsigned> count(kBuckets + 1, 0);
    auto span = [&](size_t i, int *lo, int *hi) {
        *lo = bucket_of(std::min(s[i].x, s[i + 1].x));
        *hi = bucket_of(std::max(s[i].x, s[i + 1].x));
    };
    for (size_t i = 0; i + 1 < s.size(); i++) {
        int lo, hi;
        span(i, &lo, &hi);
        for (int b = lo; b <= hi; b++) count[static_cast<size_t>(b) + 1]++;
    }
    for (int b = 0; b < kBuckets; b++) count[static_cast<size_t>(b) + 1] += count[static_cast<size_t>(b)];
    ix->start = count;
    ix->segment.assign(count[kBuckets], 0);
    std::vector<unsigned> fill(count.begin(), count.end() - 1);
    for (size_t i = 0; i + 1 < s.size(); i++) {
        int lo, hi;
        span(i, &lo, &hi);
        for (int b = lo; b <= hi; b++) ix->segment[fill[static_cast<size_t>(b)]++] = static_cast<unsigned>(i);
    }
}


double fold(double x);

DepthTable make_table(const Model &m, bool s_wave, double depth)
{
    DepthTable d;
    d.s_wave = s_wave;
    d.depth = depth;
    double rs = m.radius - depth;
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
    // Distances beyond the antipode come back: fold them once here rather
    // than at every look-up.
    for (std::vector<Sample> *v : {&d.up, &d.branch[0], &d.branch[1], &d.branch[2]})
        for (Sample &smp : *v) smp.x = fold(smp.x);
    make_index(d.up, &d.index_up);
    for (int b = 0; b < 3; b++) make_index(d.branch[b], &d.index[b]);
    return d;
}

double fold(double x)
{
    x = std::fmod(x, 2 * M_PI);
    return x > M_PI ? 2 * M_PI - x : x;
}

// Earliest time at distance x along one branch (samples in ray-parameter
// order), interpolating between neighbouring rays.
// Also gives the ray parameter there (s/radian), interpolated likewise.
bool earliest(const std::vector<Sample> &s, const BranchIndex &ix, double x, double *best, double *p)
{
    bool found = false;
    const size_t b = static_cast<size_t>(bucket_of(x));
    for (unsigned k = ix.start[b]; k < ix.start[b + 1]; k++) {
        const size_t i = ix.segment[k];
        double x0 = s[i].x, x1 = s[i + 1].x; // folded when the table was made
        if ((x - x0) * (x - x1) > 0) continue;
        double f = x0 == x1 ? (s[i].t <= s[i + 1].t ? 0 : 1) : (x - x0) / (x1 - x0);
        double t = s[i].t + (s[i + 1].t - s[i].t) * f;
        if (t < *best) {
            *best = t;
            *p = s[i].p + (s[i + 1].p - s[i].p) * f;
            found = true;
        }
    }
    return found;
}


// A model with its P and S ray sets, built on first use.
struct LoadedModel {
    Earth earth;
    Model rays[2];
    std::once_flag once[2];
    const Model &get(bool s_wave)
    {
        int w = s_wave ? 1 : 0;
        std::call_once(once[w], [&] { build(rays[w], earth, s_wave); });
        return rays[w];
    }
};

std::mutex g_models_lock;
std::map<std::string, std::shared_ptr<LoadedModel>> g_models;

std::shared_ptr<LoadedModel> model_of(const char *name)
{
    std::string key = name && *name ? name : "iasp91";
    std::lock_guard<std::mutex> g(g_models_lock);
    auto it = g_models.find(key);
    if (it != g_models.end()) return it->second;
    auto m = std::make_shared<LoadedModel>();
    if (key == "iasp91") m->earth = iasp91_earth();
    else if (!table_earth(key, &m->earth)) return nullptr;
    g_models[key] = m;
    return m;
}

typedef std::shared_ptr<const DepthTable> TablePtr;

struct CacheEntry {
    const LoadedModel *model;
    TablePtr table;
};
std::mutex g_cache_lock;
std::list<CacheEntry> g_cache; // most recent first

TablePtr shared_table(const std::shared_ptr<LoadedModel> &m, bool s_wave, double depth)
{
    {
        std::lock_guard<std::mutex> g(g_cache_lock);
        for (auto it = g_cache.begin(); it != g_cache.end(); ++it)
            if (it->model == m.get() && it->table->s_wave == s_wave && it->table->depth == depth) {
                g_cache.splice(g_cache.begin(), g_cache, it);
                return g_cache.front().table;
            }
    }
    TablePtr t = std::make_shared<DepthTable>(make_table(m->get(s_wave), s_wave, depth));
    std::lock_guard<std::mutex> g(g_cache_lock);
    g_cache.push_front({m.get(), t});
    if (g_cache.size() > 32) g_cache.pop_back();
    return t;
}

// The first arrival of a depth table at x radians: time, ray parameter
// (s/radian) and the branch's name.
bool first_arrival(const DepthTable &d, double x, double distance_deg, double *t, double *p, const char **phase)
{
    double best = HUGE_VAL, pb = 0;
    bool s = d.s_wave;
    *phase = s ? "S" : "P";
    earliest(d.up, d.index_up, x, &best, &pb);
    const bool diffracted = x > d.xg;
    auto take_diffracted = [&]() {
        best = d.tg + d.pg * (x - d.xg);
        pb = d.pg;
        *phase = s ? "Sdiff" : "Pdiff";
    };
    if (diffracted && distance_deg <= kDiffracted && d.tg + d.pg * (x - d.xg) < best) take_diffracted();
    if (!std::isfinite(best)) {
        bool o = earliest(d.branch[B_OUTER], d.index[B_OUTER], x, &best, &pb);
        bool i = earliest(d.branch[B_INNER], d.index[B_INNER], x, &best, &pb);
        if (o || i) *phase = s ? "SKS" : "PKP";
    }
    // Between the end of the diffracted wave and the first wave through
    // the core: the diffracted wave goes on.
    if (!std::isfinite(best) && diffracted) take_diffracted();
    if (!std::isfinite(best)) return false;
    *t = best;
    *p = pb;
    return true;
}

double great_circle(const TravelGeometry *g)
{
    const double r = M_PI / 180;
    double la1 = g->source_lat * r, la2 = g->receiver_lat * r, dl = (g->receiver_lon - g->source_lon) * r;
    double y = std::hypot(std::cos(la2) * std::sin(dl),
                          std::cos(la1) * std::sin(la2) - std::sin(la1) * std::cos(la2) * std::cos(dl));
    double x = std::sin(la1) * std::sin(la2) + std::cos(la1) * std::cos(la2) * std::cos(dl);
    return std::atan2(y, x) / r;
}

// A source above the surface (a catalogue's negative depth: a hypocentre
// in the air is a location error, not a request for other physics) is
// timed from the surface. Said once for the process: a catalogue with such
// events would otherwise say it at every detection. Minus infinity is no
// depth at all and is left to be refused, as plus infinity and NaN are.
std::atomic<bool> g_said_above_surface{false};

double surface_depth(const char *me, double depth)
{
    if (!(depth < 0) || !std::isfinite(depth)) return depth;
    if (!g_said_above_surface.exchange(true))
        log_info("%s: a source depth above the surface (%g km) is taken as 0 km; said once.\n", me, depth);
    return 0.0;
}

} // namespace

namespace {
// A caller's search state: the depth tables it used last, one per wave.
// Callers hold it as the opaque SearchCache of the header; the type itself
// has a name of its own, because the database library defines a
// SearchCache of another layout, and two classes of one name in two shared
// libraries would share (interpose) their constructors and destructors.
struct PhaseSearchState {
    std::shared_ptr<LoadedModel> model[2];
    TablePtr table[2];
    // The model last asked for, by the name it was asked by.
    std::string model_name;
    std::shared_ptr<LoadedModel> named;
};

// The built-in model, looked up once.
std::shared_ptr<LoadedModel> builtin_model()
{
    static const std::shared_ptr<LoadedModel> m = model_of(nullptr);
    return m;
}

void release_cache(void *c) { delete static_cast<PhaseSearchState *>(c); }
} // namespace

extern "C" {

int travel_times(const char *model, const char *phases, const char *options, int mode,
                 const TravelGeometry *geometry, ItemList **arrivals, struct SearchCache **cache)
try {
    const char *me = "travel_times";
    if (!geometry || !arrivals) {
        log_message(0, "%s: missing geometry or arrival list.\n", me);
        return -1;
    }
    if (options && *options) {
        log_message(0, "%s: unknown options '%s'.\n", me, options);
        return -1;
    }
    // The wave types asked for, in order, one letter each (a short text
    // is kept without an allocation, which a call would pay for).
    std::string waves;
    std::string list = phases && *phases ? phases : "P,S";
    size_t at = 0;
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        std::string w = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? list.size() + 1 : comma + 1;
        while (!w.empty() && (w[0] == ' ' || w[0] == '\t')) w.erase(0, 1);
        while (!w.empty() && (w.back() == ' ' || w.back() == '\t')) w.pop_back();
        if (w != "P" && w != "S") {
            log_message(0, "%s: unknown phase '%s' (P and S are computed).\n", me, w.c_str());
            return -1;
        }
        waves.push_back(w[0]);
    }
    double distance;
    if (mode == TRAVEL_MODE_DISTANCE) {
        distance = geometry->distance;
    } else if (mode == TRAVEL_MODE_POSITIONS) {
        distance = great_circle(geometry);
    } else {
        log_message(0, "%s: unknown mode %d.\n", me, mode);
        return -1;
    }
    const double depth = surface_depth(me, geometry->source_depth);
    if (!(distance >= 0 && distance <= 180)) {
        log_message(0, "%s: distance %g degrees is outside 0 to 180.\n", me, distance);
        return -1;
    }
    if (!(depth >= 0 && depth <= 800)) {
        log_message(0, "%s: source depth %g km is outside 0 to 800.\n", me, depth);
        return -1;
    }
    PhaseSearchState *sc = nullptr;
    if (cache) {
        if (!*cache) {
            PhaseSearchState *made = new (std::nothrow) PhaseSearchState;
            if (!made) {
                log_message(1, "%s: malloc() error.\n", me);
                return -1;
            }
            *cache = reinterpret_cast<SearchCache *>(made);
            search_cache_register(made, release_cache);
        }
        sc = reinterpret_cast<PhaseSearchState *>(*cache);
    }
    // A caller with a search state asks for the same model call after
    // call: it is found again without the process-wide look-up.
    const char *name = model && *model ? model : "iasp91";
    std::shared_ptr<LoadedModel> m;
    if (sc && sc->named && sc->model_name == name) {
        m = sc->named;
    } else {
        m = strcmp(name, "iasp91") == 0 ? builtin_model() : model_of(name);
        if (!m) return -1;
        if (sc) {
            sc->model_name = name;
            sc->named = m;
        }
    }
    if (!*arrivals) {
        *arrivals = list_new_records(4, sizeof(TravelArrival));
        if (!*arrivals) {
            log_message(1, "%s: list_new_records() error.\n", me);
            return -1;
        }
    }
    list_truncate(*arrivals, 0);
    const double x = distance * M_PI / 180.0;
    for (char wave : waves) {
        const bool s = wave == 'S';
        int w = s ? 1 : 0;
        TablePtr t;
        if (sc && sc->model[w] == m && sc->table[w] && sc->table[w]->depth == depth) {
            t = sc->table[w];
        } else {
            t = shared_table(m, s, depth);
            if (sc) {
                sc->model[w] = m;
                sc->table[w] = t;
            }
        }
        TravelArrival a;
        memset(&a, 0, sizeof a);
        const char *phase = "";
        double p = 0;
        if (!first_arrival(*t, x, distance, &a.time, &p, &phase)) continue;
        a.minus_slowness = -p * M_PI / 180.0;
        a.distance = distance;
        snprintf(a.phase, sizeof a.phase, "%s", phase);
        if (list_set(*arrivals, -1, &a) < 0) {
            log_message(1, "%s: list_set() error.\n", me);
            return -1;
        }
    }
    return static_cast<int>(list_count(*arrivals));
} catch (const std::bad_alloc &) {
    log_message(1, "travel_times: out of memory.\n");
    return -1;
}

int travel_time_first(int s_wave, double distance_deg, double depth_km, double *seconds)
try {
    if (!seconds) return -1;
    depth_km = surface_depth("travel_time_first", depth_km);
    if (!(distance_deg >= 0 && distance_deg <= 180 && depth_km >= 0 && depth_km <= 800)) return -1;
    std::shared_ptr<LoadedModel> m = builtin_model();
    if (!m) return -1;
    TablePtr t = shared_table(m, s_wave != 0, depth_km);
    double p;
    const char *phase;
    return first_arrival(*t, distance_deg * M_PI / 180.0, distance_deg, seconds, &p, &phase) ? 0 : -1;
} catch (const std::bad_alloc &) {
    log_message(1, "travel_time_first: out of memory.\n");
    return -1;
}

} // extern "C"
