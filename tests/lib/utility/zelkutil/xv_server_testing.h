// The tests' way into the private side of XVServer (one definition for
// every test file).
#ifndef TESTS_XV_SERVER_TESTING_H
#define TESTS_XV_SERVER_TESTING_H

#include "XV.h"

struct XVServerTesting {
    static int reset(XVServer *xv) { return xv->reset(); }
    static int launchThread(XVServer *xv) { return xv->launchThread(); }
    static int eventsEqual(XVServer *xv, Table<XVEvent> *t) { return xv->isEqual(t); }
    static int detectionsEqual(XVServer *xv, Table<XVDetection> *t) { return xv->isEqual(t); }
};

#endif
