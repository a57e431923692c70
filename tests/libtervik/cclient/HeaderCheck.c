/* The library's header alone, compiled as C11. */
#include "libtervik/LibTervik.h"

int main(void) {
    int (*segmentRecv)(int*, int*, int*) = libTerviSegmentRecv;
    bool verify = true;
    return segmentRecv != 0 && verify ? 0 : 1;
}
