#pragma once
// Number conversions with the results the logger software has always produced.
#include <cmath>
#include <cstdint>
#include <limits>

namespace sorel {

// Conversion toward zero to a signed 32-bit integer. A value outside that range
// (or NaN) gives INT_MIN, as the x86 conversion instruction does, instead of
// undefined behaviour.
inline int TruncToInt(double x) {
    if (!(x > -2147483649.0 && x < 2147483648.0)) return std::numeric_limits<int>::min();
    return int(x);
}

}  // namespace sorel
