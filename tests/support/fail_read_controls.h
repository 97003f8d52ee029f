// The read stand-in's controls (fail_read.c), looked up in the running
// process: null where the stand-in is not preloaded.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <string>

namespace failread {

typedef long (*control_f)(void);

struct ReadFaults {
    control_f arm = reinterpret_cast<control_f>(dlsym(RTLD_DEFAULT, "qv_fail_read_arm"));
    control_f disarm = reinterpret_cast<control_f>(dlsym(RTLD_DEFAULT, "qv_fail_read_disarm"));
    control_f calls = reinterpret_cast<control_f>(dlsym(RTLD_DEFAULT, "qv_fail_read_calls"));
    control_f failed = reinterpret_cast<control_f>(dlsym(RTLD_DEFAULT, "qv_fail_read_failed"));

    // Calls named `which` on files whose path holds `path` fail, the nth
    // (and, sticky, every later one) in the way `error` names.
    void set(const std::string &path, const char *which, long nth, const char *error, bool sticky)
    {
        setenv("QV_READ_PATH", path.c_str(), 1);
        setenv("QV_READ_CALLS", which, 1);
        setenv("QV_READ_NTH", std::to_string(nth).c_str(), 1);
        setenv("QV_READ_ERROR", error, 1);
        if (sticky) setenv("QV_READ_STICKY", "1", 1);
        else unsetenv("QV_READ_STICKY");
        arm();
    }
};

} // namespace failread

#define REQUIRE_STAND_IN(f)                                                                                  \
    do {                                                                                                     \
        if (!(f).arm) GTEST_SKIP() << "the read stand-in is not preloaded";                                  \
    } while (0)
