#pragma once
// Small helpers the hosts share for their descriptors.
#include <cstddef>
#include <cstdint>

namespace qx::sim::fd {

// Writes all bytes to a non-blocking descriptor, waiting for room; false on
// failure, or at once when wakeFd (a wake pipe's read end) becomes readable, so a
// host asked to stop never waits on a reader that does not read.
bool writeAll(int fd, const uint8_t* p, size_t n, int wakeFd = -1);
// Waits ms, or less when wakeFd becomes readable; true when woken.
bool waitOrWake(int wakeFd, int ms);
// A pipe whose write end wakes a poll loop; false on failure.
bool makeWakePipe(int fds[2]);
void closeFd(int& fd);

}  // namespace qx::sim::fd
