// One failed allocation at every point (or at points spread evenly over
// long runs) of a SAC read, a parameter file's read and write and an event
// cache's opening: each run ends in a refusal with a message or in
// success, never in a signal, and the process goes on as if nothing had
// happened: a later SAC read sees every header name, a later read of the
// file reads it whole, a later cache holds every event.
//
// The allocator stand-in (tests/support/fail_alloc.c) is preloaded by
// CTest; each point runs in a child forked from a parent that never used
// the code under test, so every child builds its process-wide state (the
// SAC header index among it) under the failure.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "XV.h"
#include "basekit.h"
#include "queue_text.h"
#include "xv_fixture.h"
#include "zusac.h"

namespace {

typedef long (*control_f)(void);

struct StandIn {
    control_f arm = nullptr, disarm = nullptr;
    StandIn()
    {
        arm = reinterpret_cast<control_f>(dlsym(RTLD_DEFAULT, "qv_fail_alloc_arm"));
        disarm = reinterpret_cast<control_f>(dlsym(RTLD_DEFAULT, "qv_fail_alloc_disarm"));
    }
    bool loaded() const { return arm != nullptr && disarm != nullptr; }
};

#define REQUIRE_STAND_IN(s)                                                                                            \
    if (!(s).loaded()) GTEST_SKIP() << "run with LD_PRELOAD=" QV_FAIL_ALLOC_LIB

// What one child reports: how many allocations the armed stretch made,
// and "" when everything held or what did not.
struct Outcome {
    bool exited = false;
    int code = -1;
    int signal = 0;
    long count = 0;
    std::string fault;
    std::string err; // what the child printed on its standard error
};

// The C library ends a process itself when it runs out of memory where it
// cannot report it (noting a thread-local destructor of a new thread):
// not the toolkit's ending, and accepted as the Python runs accept it.
bool glibc_ending(const Outcome &o)
{
    return o.signal == SIGABRT && o.err.find("failed to register TLS destructor") != std::string::npos;
}

std::string read_all(int fd)
{
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return out;
    }
}

// Runs body in a child with allocation n of its armed stretch failing.
// body arms and disarms itself (through the StandIn) around the stretch,
// stores the count and returns "" or the fault.
Outcome run_point(long n, const std::function<std::string(long *count)> &body)
{
    Outcome o;
    int fds[2];
    if (pipe(fds) != 0) {
        o.fault = "pipe() failed";
        return o;
    }
    // What the child prints on its standard error: the C library's own
    // ending says why there.
    char errname[] = "/tmp/alloc-failures-err-XXXXXX";
    const int errfd = mkstemp(errname);
    if (errfd >= 0) unlink(errname);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (errfd >= 0) dup2(errfd, 2);
        // A point that hangs ends by the alarm, and is reported as such.
        alarm(30);
        setenv("QV_FAIL_ALLOC", std::to_string(n).c_str(), 1);
        long count = 0;
        std::string fault = body(&count);
        std::string line = std::to_string(count) + "\n" + fault;
        ssize_t w = write(fds[1], line.data(), line.size());
        (void)w;
        _exit(fault.empty() ? 0 : 1);
    }
    close(fds[1]);
    std::string text = read_all(fds[0]);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    o.exited = WIFEXITED(status);
    o.code = o.exited ? WEXITSTATUS(status) : -1;
    o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (errfd >= 0) {
        lseek(errfd, 0, SEEK_SET);
        o.err = read_all(errfd);
        close(errfd);
    }
    size_t nl = text.find('\n');
    if (nl != std::string::npos) {
        o.count = atol(text.substr(0, nl).c_str());
        o.fault = text.substr(nl + 1);
    }
    return o;
}

// Steps a failure over the stretch: every point of the first 40, then
// points spread evenly to the end (about 90 runs at most), so the run
// stays short however much the stretch allocates. Each must end cleanly.
void step_over(const char *what, const std::function<std::string(long *count)> &body)
{
    Outcome pilot = run_point(LONG_MAX, body);
    ASSERT_TRUE(pilot.exited && pilot.code == 0)
        << what << " without a failure: signal " << pilot.signal << ", " << pilot.fault;
    const long total = pilot.count;
    ASSERT_GT(total, 0) << what;
    std::set<long> points;
    for (long n = 1; n <= std::min(total, 40L); n++) points.insert(n);
    const long stride = std::max(1L, (total - 40) / 50);
    for (long n = 41; n <= total; n += stride) points.insert(n);
    points.insert(total);
    int failed = 0;
    for (long n : points) {
        Outcome o = run_point(n, body);
        if (glibc_ending(o)) continue;
        if (!o.exited) {
            ADD_FAILURE() << what << ": allocation " << n << " of " << total << " failing ended the process by signal "
                          << o.signal << (o.signal == SIGALRM ? " (it hung)" : "");
            failed++;
        } else if (o.code != 0) {
            ADD_FAILURE() << what << ": allocation " << n << " of " << total << " failing: " << o.fault;
            failed++;
        }
        if (failed >= 5) break;
    }
}

// The header layout as the format defines it, independently of the
// library's table: 70 floats, 40 integers, then the texts (KEVNM 16 bytes).
std::vector<std::pair<std::string, int>> sac_layout()
{
    const char *floats =
        "DELTA DEPMIN DEPMAX SCALE ODELTA B E O A INTERNAL1 T0 T1 T2 T3 T4 T5 T6 T7 T8 T9 F RESP0 RESP1 RESP2 "
        "RESP3 RESP4 RESP5 RESP6 RESP7 RESP8 RESP9 STLA STLO STEL STDP EVLA EVLO EVEL EVDP MAG USER0 USER1 USER2 "
        "USER3 USER4 USER5 USER6 USER7 USER8 USER9 DIST AZ BAZ GCARC INTERNAL2 INTERNAL3 DEPMEN CMPAZ CMPINC "
        "XMINIMUM XMAXIMUM YMINIMUM YMAXIMUM UNUSED1 UNUSED2 UNUSED3 UNUSED4 UNUSED5 UNUSED6 UNUSED7";
    const char *ints = "NZYEAR NZJDAY NZHOUR NZMIN NZSEC NZMSEC NVHDR NORID NEVID NPTS INTERNAL4 NWFID NXSIZE NYSIZE "
                       "UNUSED8 IFTYPE IDEP IZTYPE UNUSED9 IINST ISTREG IEVREG IEVTYP IQUAL ISYNTH IMAGTYP IMAGSRC "
                       "UNUSED10 UNUSED11 UNUSED12 UNUSED13 UNUSED14 UNUSED15 UNUSED16 UNUSED17 LEVEN LPSPOL LOVROK "
                       "LCALDA UNUSED18";
    const char *texts = "KSTNM KEVNM KHOLE KO KA KT0 KT1 KT2 KT3 KT4 KT5 KT6 KT7 KT8 KT9 KF KUSER0 KUSER1 KUSER2 "
                        "KCMPNM KNETWK KDATRD KINST";
    std::vector<std::pair<std::string, int>> out;
    int offset = 0;
    std::istringstream f(floats), i(ints), t(texts);
    std::string name;
    while (f >> name) out.emplace_back(name, offset), offset += 4;
    while (i >> name) out.emplace_back(name, offset), offset += 4;
    while (t >> name) out.emplace_back(name, offset), offset += name == "KEVNM" ? 16 : 8;
    return out;
}

std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void put_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

const char kSacFile[] = QV_SOURCE_DIR "/tests/lib/utility/zelkutil/fixtures/sac_seeds/ten_v.sac";

// A parameter file whose keys are long enough that a std::string of one
// allocates, with nested lists and arrays.
std::string parameter_text()
{
    std::string t = "# stations and their settings\n";
    for (int i = 0; i < 12; i++)
        t += "station_parameter_" + std::to_string(i) + "_of_the_network value number " + std::to_string(i) + "\n";
    t += "channels_of_every_station &Tbl{\n    BHZ\n    BHN\n    BHE\n    &Arr{\n"
         "        gain_of_the_channel_in_counts 1.5e9\n        unit_of_the_ground_motion m/s\n    }\n}\n";
    t += "a_nested_array_with_a_long_name &Arr{\n    inner_key_that_is_long_enough alpha\n"
         "    inner_list_of_the_array &Tbl{\n        one\n        two\n    }\n}\n";
    return t;
}

} // namespace

TEST(AllocationFailures, SacReadRefusesAndLaterReadsSeeEveryName)
{
    StandIn s;
    REQUIRE_STAND_IN(s);
    const auto layout = sac_layout();
    ASSERT_EQ(layout.size(), static_cast<size_t>(SAC_HEADER_COUNT));
    step_over("a SAC read", [&](long *count) -> std::string {
        char handle[32];
        s.arm();
        ZUSac *sac = zusac_read_from_file_zusac(kSacFile, nullptr, handle);
        double depmin = 0.0;
        int got = sac != nullptr ? zusac_get_float(sac, "DEPMIN", &depmin) : -1;
        *count = s.disarm();
        std::string said = take_queue();
        if (sac == nullptr && said.empty()) return "refused without a message";
        if (sac != nullptr && got != 0) return "read, but DEPMIN is not known: " + said;
        // Later reads in the same process see the whole header.
        ZUSac *later = zusac_read_from_file_zusac(kSacFile, nullptr, handle);
        if (later == nullptr) return "a later read failed: " + take_queue();
        for (const auto &entry : layout) {
            const SacHeaderDefine *d = zusac_get_header_define(entry.first.c_str());
            if (d == nullptr) return "a later read does not know " + entry.first;
            if (d->offset != entry.second) return entry.first + " is not at its offset";
        }
        if (zusac_get_float(later, "DEPMIN", &depmin) != 0) return "a later read cannot give DEPMIN: " + take_queue();
        return "";
    });
}

TEST(AllocationFailures, ParameterFileReadSaysOutOfMemory)
{
    StandIn s;
    REQUIRE_STAND_IN(s);
    XVTempDir dir;
    const std::string path = dir.file("stations.pf");
    put_file(path, parameter_text());
    // What the file reads as, rendered, without a failure.
    ParamSet *expected_set = nullptr;
    ASSERT_EQ(param_read_path(path.c_str(), &expected_set), 0) << take_queue();
    param_set(expected_set, PARAM_REVISION_TIME_KEY, param_new_string("x"));
    char *rendered = param_to_text(expected_set);
    const std::string expected = rendered;
    free(rendered);
    param_free(expected_set);
    auto text_of = [](ParamSet *set) {
        param_set(set, PARAM_REVISION_TIME_KEY, param_new_string("x"));
        char *t = param_to_text(set);
        std::string out = t ? t : "";
        free(t);
        return out;
    };
    step_over("a parameter file read", [&](long *count) -> std::string {
        ParamSet *set = nullptr;
        s.arm();
        int rc = param_read_path(path.c_str(), &set);
        *count = s.disarm();
        std::string said = take_queue();
        if (rc == 0 && text_of(set) != expected) return "read, but not as it is written";
        if (rc != 0) {
            if (said.find("syntax error") != std::string::npos) return "a valid file was called: " + said;
            if (said.find("out of memory") == std::string::npos) return "refused without saying why: " + said;
        }
        param_free(set);
        ParamSet *later = nullptr;
        if (param_read_path(path.c_str(), &later) != 0) return "a later read failed: " + take_queue();
        std::string again = text_of(later);
        param_free(later);
        return again == expected ? "" : "a later read differs";
    });
}

TEST(AllocationFailures, ParameterFileWriteLeavesTheOldFileOrTheNewOne)
{
    StandIn s;
    REQUIRE_STAND_IN(s);
    XVTempDir dir;
    const std::string source = dir.file("source.pf");
    put_file(source, parameter_text());
    const std::string target = dir.file("target.pf");
    const std::string old_text = "old_contents_of_the_file kept\n";
    step_over("a parameter file write", [&](long *count) -> std::string {
        put_file(target, old_text);
        ParamSet *set = nullptr;
        if (param_read_path(source.c_str(), &set) != 0) return "the source cannot be read: " + take_queue();
        char *t = param_to_text(set);
        const std::string expected = t ? t : "";
        free(t);
        s.arm();
        int rc = param_write_file(target.c_str(), set);
        *count = s.disarm();
        std::string said = take_queue();
        param_free(set);
        const std::string now = file_text(target);
        if (rc == 0 && now != expected) return "written, but the file does not hold the set";
        if (rc != 0 && said.empty()) return "refused without a message";
        if (rc != 0 && now != old_text) return "refused, and the old file is damaged";
        return "";
    });
}

TEST(AllocationFailures, EventCacheOpeningRefusesAndALaterOneHoldsEveryEvent)
{
    StandIn s;
    REQUIRE_STAND_IN(s);
    SmallCatalogue cat(6, 8, 2);
    step_over("an event cache's opening", [&](long *count) -> std::string {
        XVServer *server = nullptr;
        std::string refused;
        s.arm();
        try {
            server = new XVServer(cat.db, 0, -1, 0);
        } catch (const char *text) {
            refused = text;
        } catch (const std::bad_alloc &) {
            refused = "out of memory";
        }
        int rc = server != nullptr ? server->refreshEvents(1) : -1;
        *count = s.disarm();
        std::string said = take_queue();
        if (server == nullptr && refused.empty()) return "no server and no refusal";
        if (server != nullptr && rc < 0 && said.empty()) return "a refresh failed without a message";
        delete server;
        take_queue();
        XVServer later(cat.db, 0, -1, 0);
        if (later.refreshEvents(1) < 0) return "a later refresh failed: " + take_queue();
        // Nothing else refreshes this server: its events stay as they are.
        size_t n = later.vars.events.size();
        if (static_cast<long>(n) != cat.counts.events)
            return "a later cache holds " + std::to_string(n) + " events of " + std::to_string(cat.counts.events);
        return "";
    });
}
