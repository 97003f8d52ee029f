// The allocation stand-in's controls, looked up in the running process
// (the stand-in is preloaded into the child that runs the armed tests).
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

namespace failalloc {

typedef long (*control_f)(void);

// Its controls, null where it is not preloaded.
struct StandIn {
    control_f arm = reinterpret_cast<control_f>(dlsym(RTLD_DEFAULT, "qv_fail_alloc_arm"));
    control_f disarm = reinterpret_cast<control_f>(dlsym(RTLD_DEFAULT, "qv_fail_alloc_disarm"));
    control_f failed = reinterpret_cast<control_f>(dlsym(RTLD_DEFAULT, "qv_fail_alloc_failed"));

    // Blocks of from to to bytes (to null: no end) fail, the nth of them
    // only, while f runs.
    template <class F>
    void oneBlockShort(const char *from, const char *to, const char *nth, F f) const
    {
        setenv("QV_FAIL_ALLOC_FROM", from, 1);
        if (to != nullptr) setenv("QV_FAIL_ALLOC_TO", to, 1);
        setenv("QV_FAIL_ALLOC_NTH", nth, 1);
        arm();
        f();
        disarm();
        unsetenv("QV_FAIL_ALLOC_FROM");
        unsetenv("QV_FAIL_ALLOC_TO");
        unsetenv("QV_FAIL_ALLOC_NTH");
    }
};

}  // namespace failalloc
