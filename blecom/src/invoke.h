#pragma once
// The frame every export runs its body in: failures travel as exceptions inside
// and become result codes here.
#include <cstdint>
#include <functional>
#include <string>

#include "blecom/src/results.h"

namespace corvane::com {

// Runs the body; 0 when it returns normally, else the code of what it threw:
// ArgException -204, ExecResult its mapping, a platform error its code, a plain
// int that value, anything else -209.
int invokeApi(const std::function<void()>& body);

// The name of the last argument check that failed in an export on this thread
// (for tests; empty until one fails).
const std::string& lastArgumentName();

namespace stuff {

inline constexpr uint32_t kTimeoutLimitSeconds = 180;

// Above the limit: throws the plain integer -204.
void verifyArgTimeout(uint32_t seconds, uint32_t limit = kTimeoutLimitSeconds);
// When the condition is false, throws the exception the maker builds.
void verifyArg(bool condition, const ArgException::Maker& maker);

}  // namespace stuff
}  // namespace corvane::com
