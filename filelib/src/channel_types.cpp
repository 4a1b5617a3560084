// Raw sample sizes of the channel types, the one property of them the library
// needs: it splits a unit's sample data by them.
#include "filelib/src/model.h"

namespace corvane::file {

int SampleBytesOfType(int typeCode) {
    switch (typeCode) {
    // The cumulative pulse counts are 32-bit.
    case 333: case 334: case 589: case 590:
        return 4;
    case 13: case 269: case 14: case 208: case 464: case 209: case 465: case 65: case 67:
    case 73: case 85: case 329: case 341: case 352: case 77: case 78: case 384: case 146:
    case 129: case 66: case 1001: case 1002: case 1003: case 154:
        return 2;
    default:  // no type: nothing to split
        return 0;
    }
}

}  // namespace corvane::file
