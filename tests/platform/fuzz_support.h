// A small fuzzing loop for the text parsers: seeds from the tests'
// fixtures, mutated at random (bytes changed, tokens inserted, slices
// dropped, repeated or spliced from another seed), each mutant handed to a
// check. The run is bounded by a time budget (QV_FUZZ_SECONDS, 2 by
// default) and is repeatable: the random seed is fixed unless
// QV_FUZZ_SEED gives another.
#ifndef TESTS_PLATFORM_FUZZ_SUPPORT_H
#define TESTS_PLATFORM_FUZZ_SUPPORT_H

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fuzz {

inline std::string read_whole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every file of a folder, in name order, one seed each.
inline std::vector<std::string> seeds_in_folder(const std::string &dir)
{
    std::vector<std::string> names, seeds;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) seeds.push_back(read_whole(dir + "/" + n));
    return seeds;
}

// Every non-empty line of a file, one seed each.
inline std::vector<std::string> seeds_in_lines(const std::string &path)
{
    std::vector<std::string> seeds;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) seeds.push_back(line);
    return seeds;
}

inline double budget_seconds()
{
    const char *s = getenv("QV_FUZZ_SECONDS");
    double v = s ? atof(s) : 0;
    return v > 0 ? v : 2.0;
}

class Mutator {
public:
    Mutator(std::vector<std::string> seeds, std::vector<std::string> tokens, size_t max_size)
        : seeds_(std::move(seeds)), tokens_(std::move(tokens)), max_size_(max_size)
    {
        const char *s = getenv("QV_FUZZ_SEED");
        rng_.seed(s ? strtoull(s, nullptr, 10) : 20261212u);
    }

    std::string next()
    {
        std::string s = seeds_[pick(seeds_.size())];
        int rounds = 1 + static_cast<int>(pick(4));
        for (int r = 0; r < rounds; r++) mutate(s);
        if (s.size() > max_size_) s.resize(max_size_);
        return s;
    }

private:
    std::vector<std::string> seeds_, tokens_;
    size_t max_size_;
    std::mt19937_64 rng_;

    size_t pick(size_t n) { return n ? static_cast<size_t>(rng_() % n) : 0; }

    void mutate(std::string &s)
    {
        size_t at = pick(s.size() + 1);
        switch (pick(7)) {
        case 0: // a byte changed, printable or not
            if (!s.empty()) s[pick(s.size())] = static_cast<char>(pick(2) ? 32 + pick(95) : pick(256));
            break;
        case 1: // a token inserted
            s.insert(at, tokens_[pick(tokens_.size())]);
            break;
        case 2: { // a slice dropped
            size_t n = pick(std::min<size_t>(s.size() - std::min(at, s.size()), 32) + 1);
            s.erase(at, n);
            break;
        }
        case 3: { // a slice repeated, for long chains and deep nesting
            if (s.empty()) break;
            size_t b = pick(s.size()), n = 1 + pick(std::min<size_t>(s.size() - b, 16));
            std::string slice = s.substr(b, n), rep;
            size_t times = 1 + pick(pick(2) ? 8 : 3000);
            for (size_t i = 0; i < times && rep.size() < max_size_; i++) rep += slice;
            s.insert(b, rep);
            break;
        }
        case 4: { // a token repeated
            const std::string &t = tokens_[pick(tokens_.size())];
            std::string rep;
            size_t times = 1 + pick(3000);
            for (size_t i = 0; i < times && rep.size() < max_size_; i++) rep += t;
            s.insert(at, rep);
            break;
        }
        case 5: { // spliced with another seed
            const std::string &o = seeds_[pick(seeds_.size())];
            s = s.substr(0, at) + o.substr(pick(o.size() + 1));
            break;
        }
        default: // cut short
            s.resize(at);
            break;
        }
    }
};

// The start of a mutant, printable, for a failure message.
inline std::string shown(const std::string &s)
{
    std::string out;
    for (char c : s.substr(0, 200)) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 32 && u < 127) out += c;
        else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", u);
            out += buf;
        }
    }
    return s.size() > 200 ? out + "... (" + std::to_string(s.size()) + " bytes)" : out;
}

// Hands mutants to check until the budget is spent or check returns false
// (after reporting the fault); returns the number of inputs tried. An input
// that keeps check busy for 20 seconds is shown (and written to
// QV_FUZZ_LAST) before the run is aborted: a hang is a fault too.
inline long run(Mutator &m, const std::function<bool(const std::string &)> &check)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(budget_seconds());
    std::atomic<long> n{0};
    std::atomic<const std::string *> current{nullptr};
    std::atomic<bool> done{false};
    std::thread watchdog([&]() {
        long seen = -1;
        int still = 0;
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            long now = n;
            still = now == seen ? still + 1 : 0;
            seen = now;
            if (still < 200) continue;
            const std::string *input = current;
            if (input == nullptr) continue;
            fprintf(stderr, "fuzz: input %ld hangs: %s\n", now, shown(*input).c_str());
            if (const char *last = getenv("QV_FUZZ_LAST")) std::ofstream(last, std::ios::binary) << *input;
            abort();
        }
    });
    while (std::chrono::steady_clock::now() < end) {
        std::string input = m.next();
        current = &input;
        n++;
        bool ok = check(input);
        current = nullptr;
        if (!ok) break;
    }
    done = true;
    watchdog.join();
    return n;
}

} // namespace fuzz

#endif
