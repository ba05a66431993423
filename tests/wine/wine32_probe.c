// Run by scripts/wine32-run.sh: a 32-bit program that prints this line shows
// that 32-bit Windows programs run under wine on this machine.
#include <stdio.h>

int main(void) {
    puts("hk-wine32-probe ok");
    return 0;
}
