// Joining the pieces of one shoreline polygon into its ring, 10,000 and
// 90,000 pieces in shuffled order, against a baseline measured in the same
// run: the time per piece of the smaller join. "per_piece_ratio" is the
// time per piece relative to that baseline; a join that grows with the
// square of the pieces shows about 9 for nine times the pieces, a near
// linear one about 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "maprings.h"

namespace {

// A wiggly ring around a point at 40 N, 20 E, cut into n pieces of three
// points that share their ends, as the binned files cut a coast.
std::vector<Piece> cut_ring(int n)
{
    std::vector<Piece> out;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> wiggle(-2000, 2000);
    auto point = [&](int k) {
        double a = 2 * M_PI * k / (2.0 * n);
        return std::make_pair((int32_t)(20e6 + 15e6 * cos(a)) + wiggle(rng), (int32_t)(40e6 + 10e6 * sin(a)));
    };
    std::vector<std::pair<int32_t, int32_t>> pts;
    for (int k = 0; k < 2 * n; k++) pts.push_back(point(k));
    pts.push_back(pts[0]);
    for (int k = 0; k < n; k++) {
        Piece p{1, 1, {}};
        for (int j = 2 * k; j <= 2 * k + 2; j++) {
            p.pts.push_back(pts[(size_t)j].first);
            p.pts.push_back(pts[(size_t)j].second);
        }
        out.push_back(p);
    }
    std::shuffle(out.begin(), out.end(), rng);
    return out;
}

std::map<long, double> &per_piece()
{
    static std::map<long, double> t;
    return t;
}

void BM_JoinRing(benchmark::State &state)
{
    long n = state.range(0);
    std::vector<Piece> pieces = cut_ring((int)n);
    size_t rings = 0;
    double total = 0;
    long runs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        std::vector<Ring> r = join_rings(pieces);
        auto t1 = std::chrono::steady_clock::now();
        total += std::chrono::duration<double>(t1 - t0).count();
        runs++;
        rings = r.size();
        benchmark::DoNotOptimize(r.data());
    }
    state.counters["rings"] = (double)rings;
    per_piece()[n] = total / (double)runs / (double)n;
    auto base = per_piece().find(10000);
    if (base != per_piece().end()) state.counters["per_piece_ratio"] = per_piece()[n] / base->second;
}

}  // namespace

BENCHMARK(BM_JoinRing)->Arg(10000)->Arg(90000)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
