// trace_app.cpp - a plain application of the library (it links only the
// library, which links the host library by name) that runs one scenario:
// the program the trace tests record through the tracing host.
// Usage: trace_app info|read|scan|backup
// With K5216A_TRACE_APP_EXIT=die it ends with std::_Exit(3) after the
// scenario: no exit code of any library runs, as when the process crashes.
#include "trace_scenarios.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    const std::string name = argc > 1 ? argv[1] : "";
    bool known = false;
    for (const std::string &n : k5216a_scenarios::names())
        known = known || n == name;
    if (!known) {
        std::fprintf(stderr, "usage: trace_app info|read|scan|backup\n");
        return 2;
    }
    for (const std::string &l : k5216a_scenarios::run(name))
        std::printf("%s\n", l.c_str());
    std::fflush(stdout);
    if (const char *e = std::getenv("K5216A_TRACE_APP_EXIT"); e && std::string(e) == "die")
        std::_Exit(3);
    return 0;
}
