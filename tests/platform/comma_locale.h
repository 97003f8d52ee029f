// Runs test code under the locales users run with: the C locale, a
// decimal-comma locale for everything (as a GUI toolkit sets from LANG, with
// the C++ global locale too), and a decimal comma for LC_NUMERIC alone. The
// comma locales are compiled into the build tree (target test_locales) and
// found through LOCPATH, so no system-wide locale is needed.
#ifndef TESTS_COMMA_LOCALE_H
#define TESTS_COMMA_LOCALE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstring>
#include <locale>
#include <stdexcept>
#include <string>
#include <vector>

namespace comma_locale {

enum Mode { C_LOCALE, COMMA_ALL, COMMA_NUMERIC };

inline const char *mode_name(Mode m)
{
    return m == C_LOCALE ? "C" : m == COMMA_ALL ? "LC_ALL=de_DE.UTF-8" : "LC_NUMERIC=fr_FR.UTF-8";
}

inline const std::vector<Mode> &modes()
{
    static const std::vector<Mode> all = {C_LOCALE, COMMA_ALL, COMMA_NUMERIC};
    return all;
}

// Sets the mode for its life and restores the C locale after. ok() is false
// (with a test failure) when a comma locale cannot be set or does not
// write a comma: the build makes these locales, so that is a fault.
class Scope {
  public:
    explicit Scope(Mode m)
    {
        setenv("LOCPATH", QV_TEST_LOCPATH, 1);
        try {
            if (m == COMMA_ALL) {
                // Sets the C locale's categories as well.
                std::locale::global(std::locale("de_DE.UTF-8"));
            } else if (m == COMMA_NUMERIC) {
                setlocale(LC_ALL, "C");
                if (setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) throw std::runtime_error("fr_FR.UTF-8");
            } else {
                setlocale(LC_ALL, "C");
            }
        } catch (const std::exception &e) {
            ADD_FAILURE() << "cannot set " << mode_name(m) << " from " << QV_TEST_LOCPATH << " (" << e.what()
                          << "); build the target test_locales";
            return;
        }
        const char *point = localeconv()->decimal_point;
        ok_ = std::strcmp(point, m == C_LOCALE ? "." : ",") == 0;
        if (!ok_) ADD_FAILURE() << mode_name(m) << " writes the decimal point '" << point << "'";
    }
    ~Scope()
    {
        std::locale::global(std::locale::classic());
        setlocale(LC_ALL, "C");
    }
    bool ok() const { return ok_; }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

  private:
    bool ok_ = false;
};

// Runs f() under every mode; the results, in the order of modes(), for
// comparing with each other and with known values.
template <class F>
auto under_each(F f) -> std::vector<decltype(f())>
{
    std::vector<decltype(f())> out;
    for (Mode m : modes()) {
        Scope s(m);
        if (!s.ok()) return {};
        SCOPED_TRACE(mode_name(m));
        out.push_back(f());
    }
    return out;
}

}  // namespace comma_locale

#endif
