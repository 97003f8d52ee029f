#include "maprings.h"

#include <stdlib.h>

#include <algorithm>
#include <map>
#include <unordered_map>

int64_t lon_gap(int64_t a, int64_t b) {
    int64_t d = (b - a) % kTurn;
    if (d < 0) d += kTurn;
    if (d > kTurn / 2) d -= kTurn;
    return d;
}

namespace {

/* Farthest a ring's end and the next piece's start may lie apart. */
const int64_t kJoinGap = 1000000;

/* The unused pieces of one polygon by the cell their start lies in, so
 * that the piece nearest a ring's end is looked for among the pieces
 * around it instead of among all: a polygon cut into many pieces joins in
 * about linear time. Cells are an eighth of the join distance wide, and
 * whole turns of longitude hold a whole number of them. */
class StartIndex {
  public:
    explicit StartIndex(const std::vector<const Piece *> &ps) : ps_(ps), at_(ps.size()) {
        for (size_t i = 0; i < ps.size(); i++) {
            at_[i] = key(col(ps[i]->pts[0]), row(ps[i]->pts[1]));
            cells_[at_[i]].push_back((int)i);
        }
    }

    void remove(int i) {
        std::vector<int> &c = cells_[at_[(size_t)i]];
        c.erase(std::find(c.begin(), c.end(), i));
    }

    /* The unused piece whose start is nearest (ex, ey), the lowest index
     * among equally near ones, when it lies within kJoinGap; else -1.
     * Searching ring by ring outwards from the cell of (ex, ey): a start in
     * a cell beyond ring r lies more than r cells away, so the search ends
     * once the best found is no farther than that. */
    long nearest(int64_t ex, int64_t ey) const {
        int64_t cx = col(ex), cy = row(ey);
        long best = -1;
        int64_t bestd = 0;
        for (int64_t r = 0; r <= kReach; r++) {
            for (int64_t dy = -r; dy <= r; dy++) {
                bool edge = dy == -r || dy == r;
                for (int64_t dx = -r; dx <= r; dx += edge ? 1 : 2 * r) {
                    auto it = cells_.find(key(((cx + dx) % kCols + kCols) % kCols, cy + dy));
                    if (it == cells_.end()) continue;
                    for (int i : it->second) {
                        const Piece *p = ps_[(size_t)i];
                        int64_t d = llabs(lon_gap(ex, p->pts[0])) + llabs(p->pts[1] - ey);
                        if (best < 0 || d < bestd || (d == bestd && i < best)) best = i, bestd = d;
                    }
                }
            }
            if (best >= 0 && bestd <= r * kCell) break;
        }
        return best >= 0 && bestd <= kJoinGap ? best : -1;
    }

  private:
    static constexpr int64_t kCell = kJoinGap / 8;
    static constexpr int64_t kReach = kJoinGap / kCell;
    static constexpr int64_t kCols = kTurn / kCell;
    static int64_t col(int64_t lon) { return ((lon % kTurn) + kTurn) % kTurn / kCell; }
    static int64_t row(int64_t lat) { return lat >= 0 ? lat / kCell : -((-lat + kCell - 1) / kCell); }
    static int64_t key(int64_t c, int64_t r) { return r * kCols + c; }

    const std::vector<const Piece *> &ps_;
    std::vector<int64_t> at_; /* each piece's cell */
    std::unordered_map<int64_t, std::vector<int>> cells_;
};

} // namespace

std::vector<Ring> join_rings(const std::vector<Piece> &pieces) {
    std::map<int, std::vector<const Piece *>> by_id;
    for (const Piece &p : pieces) by_id[p.id].push_back(&p);
    std::vector<Ring> rings;
    for (auto &e : by_id) {
        std::vector<const Piece *> &ps = e.second;
        StartIndex starts(ps);
        std::vector<bool> used(ps.size(), false);
        for (size_t start = 0; start < ps.size(); start++) {
            if (used[start]) continue;
            Ring r;
            r.level = ps[start]->level;
            auto append = [&](const Piece *p) {
                for (size_t k = 0; k + 1 < p->pts.size(); k += 2) {
                    int64_t lon = p->pts[k], lat = p->pts[k + 1];
                    if (!r.pts.empty()) lon = r.pts[r.pts.size() - 2] + lon_gap(r.pts[r.pts.size() - 2], lon);
                    if (r.pts.size() >= 2 && r.pts[r.pts.size() - 2] == lon && r.pts.back() == lat) continue;
                    r.pts.push_back(lon);
                    r.pts.push_back(lat);
                }
            };
            used[start] = true;
            starts.remove((int)start);
            append(ps[start]);
            for (;;) {
                int64_t ex = r.pts[r.pts.size() - 2], ey = r.pts.back();
                if (r.pts.size() > 4 && llabs(lon_gap(r.pts[0], ex)) < 50 && llabs(r.pts[1] - ey) < 50)
                    break; /* back at the start */
                long best = starts.nearest(ex, ey);
                if (best < 0) break;
                used[(size_t)best] = true;
                starts.remove((int)best);
                append(ps[(size_t)best]);
            }
            int64_t wind = r.pts[r.pts.size() - 2] - r.pts[0];
            if (llabs(wind) > kTurn / 2) {
                /* Around a pole: go down to it at the last longitude, along
                 * it back to the first, and up again. */
                int64_t pole = r.pts[1] < 0 ? -90000000 : 90000000;
                int64_t last = r.pts[r.pts.size() - 2];
                r.pts.insert(r.pts.end(), {last, pole, r.pts[0], pole});
                r.polar = true;
            }
            if (r.pts.size() >= 6) rings.push_back(std::move(r));
        }
    }
    return rings;
}
