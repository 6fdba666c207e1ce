/* pause.h - a millisecond pause for the guide's programs, on Windows and
 * elsewhere. */
#ifndef K5216A_GUIDE_PAUSE_H
#define K5216A_GUIDE_PAUSE_H

#if defined(_WIN32)
#  include <windows.h>
static void pause_ms(unsigned ms) { Sleep(ms); }
#else
#  include <time.h>
static void pause_ms(unsigned ms)
{
    struct timespec t;
    t.tv_sec = (time_t)(ms / 1000);
    t.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
}
#endif

#endif
