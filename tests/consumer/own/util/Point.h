// The program's own util/Point.h: a name the library's headers must neither hide nor take.
#pragma once

#define OWN_UTIL_POINT 1

struct OwnPoint {
    int across, down;
};
