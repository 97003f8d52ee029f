// Shared set-up of the status window tests: a Qt application, parameter
// files and host names from the fixtures, and a helper to wait for signals.
#ifndef SUPPORT_RUXSTAT_H
#define SUPPORT_RUXSTAT_H

#include <QString>
#include <functional>
#include <string>

namespace ruxstattest {

// Creates the application once and points the parameter-file search and
// the host-name lookup at the fixtures.
void ensureEnvironment();
// Processes events until cond holds or ms passed; whether it holds.
bool waitFor(const std::function<bool()> &cond, int ms = 5000);
std::string takeLog();

} // namespace ruxstattest

#endif
