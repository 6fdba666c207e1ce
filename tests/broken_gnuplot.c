/* broken_gnuplot.c - a gnuplot that reads its script and fails, for the
 * tests of the tool's plot fallback (copied onto the PATH as gnuplot). */
#include <stdio.h>

int main(void)
{
    char buffer[4096];
    while (fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    fputs("gnuplot: broken\n", stderr);
    return 3;
}
