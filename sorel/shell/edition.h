#pragma once
// The edition's names that the program needs before its resource library is
// loaded: the application name (also the caption of the start-up failure box).
// They match the library of the same build (resources/sorel/editions).
#include "sorel/core/resources.h"

namespace sorel::shell {

#ifdef QX_OEM_EDITION
inline constexpr char kApplicationName[] = "Miraq for Windows";
#else
inline constexpr char kApplicationName[] = "Velk for Windows";
#endif

// The start-up failure text names the library file as it is called here.
inline constexpr char kLibraryMissingSuffix[] = "がみつかりません。";

}  // namespace sorel::shell
