// Joining shoreline pieces into rings, checked against a plain join that
// looks at every unused piece for each step, over many random polygons cut
// into shuffled pieces: near ties, gaps just within and just beyond a
// degree, the date line, both poles and stray pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "maprings.h"

namespace {

// The plain join: every step scans all the polygon's pieces.
std::vector<Ring> plain_join(const std::vector<Piece> &pieces) {
    std::map<int, std::vector<size_t>> groups;
    for (size_t k = 0; k < pieces.size(); k++) groups[pieces[k].id].push_back(k);
    std::vector<Ring> out;
    for (auto &g : groups) {
        const std::vector<size_t> &ks = g.second;
        std::vector<char> taken(ks.size(), 0);
        for (size_t first = 0; first < ks.size(); first++) {
            if (taken[first]) continue;
            Ring ring;
            ring.level = pieces[ks[first]].level;
            std::vector<int64_t> &q = ring.pts;
            size_t next = first;
            while (true) {
                taken[next] = 1;
                const Pts &p = pieces[ks[next]].pts;
                for (size_t k = 0; k + 1 < p.size(); k += 2) {
                    int64_t x = q.empty() ? p[k] : q[q.size() - 2] + lon_gap(q[q.size() - 2], p[k]);
                    if (!q.empty() && q[q.size() - 2] == x && q.back() == p[k + 1]) continue;
                    q.push_back(x);
                    q.push_back(p[k + 1]);
                }
                int64_t ex = q[q.size() - 2], ey = q.back();
                if (q.size() > 4 && llabs(lon_gap(q[0], ex)) < 50 && llabs(q[1] - ey) < 50) break;
                long best = -1;
                int64_t bestd = 0;
                for (size_t i = 0; i < ks.size(); i++) {
                    if (taken[i]) continue;
                    const Pts &c = pieces[ks[i]].pts;
                    int64_t d = llabs(lon_gap(ex, c[0])) + llabs(c[1] - ey);
                    if (best < 0 || d < bestd) best = (long)i, bestd = d;
                }
                if (best < 0 || bestd > 1000000) break;
                next = (size_t)best;
            }
            if (llabs(q[q.size() - 2] - q[0]) > kTurn / 2) {
                int64_t pole = q[1] < 0 ? -90000000 : 90000000, last = q[q.size() - 2];
                q.insert(q.end(), {last, pole, q[0], pole});
                ring.polar = true;
            }
            if (q.size() >= 6) out.push_back(ring);
        }
    }
    return out;
}

// Random polygons cut into pieces. Coordinates fall on a coarse lattice
// so that distances tie often and starts sit on cell edges.
std::vector<Piece> random_pieces(std::mt19937 &rng) {
    auto uni = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    const int q = 62500;
    std::vector<Piece> out;
    int npoly = uni(1, 5);
    for (int id = 0; id < npoly; id++) {
        int level = uni(1, 4), nrings = uni(1, 3);
        for (int r = 0; r < nrings; r++) {
            std::vector<int64_t> pts;
            bool polar = uni(0, 5) == 0;
            int n = uni(3, 80);
            int64_t lon = (int64_t)uni(-40, 5800) * q, lat = (int64_t)uni(-1400, 1400) * q;
            if (polar) lat = (uni(0, 1) ? 1 : -1) * (int64_t)uni(1000, 1400) * q;
            for (int k = 0; k < n; k++) {
                pts.push_back(lon);
                pts.push_back(lat);
                lon += polar ? (int64_t)kTurn / n : (int64_t)uni(-24, 24) * q;
                lat += (int64_t)uni(-3, 3) * q;
                lat = std::max<int64_t>(-1440 * (int64_t)q, std::min<int64_t>(1440 * (int64_t)q, lat));
            }
            if (!polar && uni(0, 1)) {
                pts.push_back(pts[0]); // closed
                pts.push_back(pts[1]);
            }
            // Cut into pieces that share their ends, some starts moved off
            // the end before them, by up to a little more than a degree.
            size_t k = 0;
            while (k + 2 < pts.size()) {
                size_t e = std::min(pts.size() - 2, k + 2 * (size_t)uni(1, 6));
                Piece p{id, level, {}};
                for (size_t j = k; j <= e; j += 2) {
                    int64_t x = pts[j] % kTurn;
                    if (x < 0) x += kTurn;
                    p.pts.push_back((int32_t)x);
                    p.pts.push_back((int32_t)pts[j + 1]);
                }
                int shift = uni(0, 9);
                if (shift >= 7) {
                    static const int steps[] = {1, 49, 50, q, 1000000 / 2, 1000000, 1000001};
                    int s = steps[uni(0, 6)];
                    if (uni(0, 1)) p.pts[0] += uni(0, 1) ? s : -s;
                    else p.pts[1] += uni(0, 1) ? s : -s;
                }
                out.push_back(p);
                // Now and then a second piece from the same start.
                if (uni(0, 12) == 0) {
                    Piece twin = p;
                    twin.pts.push_back(p.pts[0] + q);
                    twin.pts.push_back(p.pts[1]);
                    out.push_back(twin);
                }
                k = e;
            }
        }
        for (int s = uni(0, 2); s > 0; s--) {
            Piece stray{id, level, {}};
            for (int j = uni(1, 3); j > 0; j--) {
                stray.pts.push_back(uni(0, 5759) * q);
                stray.pts.push_back(uni(-1440, 1440) * q);
            }
            out.push_back(stray);
        }
    }
    std::shuffle(out.begin(), out.end(), rng);
    return out;
}

} // namespace

TEST(MapRings, JoinMatchesThePlainJoin) {
    std::mt19937 rng(4711);
    long rings = 0, polar = 0;
    for (int trial = 0; trial < 400; trial++) {
        std::vector<Piece> pieces = random_pieces(rng);
        std::vector<Ring> want = plain_join(pieces), got = join_rings(pieces);
        ASSERT_EQ(got.size(), want.size()) << "trial " << trial;
        for (size_t k = 0; k < want.size(); k++) {
            EXPECT_EQ(got[k].level, want[k].level) << "trial " << trial << " ring " << k;
            EXPECT_EQ(got[k].polar, want[k].polar) << "trial " << trial << " ring " << k;
            ASSERT_EQ(got[k].pts, want[k].pts) << "trial " << trial << " ring " << k;
            polar += want[k].polar;
        }
        rings += (long)want.size();
    }
    // The random polygons made rings of both kinds.
    EXPECT_GT(rings, 1000);
    EXPECT_GT(polar, 20);
}
