// trace_app.cpp - a plain application of the library (it links only the
// library, which links the host library by name) that runs one scenario:
// the program the trace tests record through the tracing host.
// Usage: trace_app info|read|scan|backup
#include "trace_scenarios.h"

#include <cstdio>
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
    return 0;
}
