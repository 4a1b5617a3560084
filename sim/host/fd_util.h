#pragma once
// Small helpers the hosts share for their descriptors.
#include <cstddef>
#include <cstdint>

namespace qx::sim::fd {

// Writes all bytes to a non-blocking descriptor, waiting for room; false on failure.
bool writeAll(int fd, const uint8_t* p, size_t n);
// A pipe whose write end wakes a poll loop; false on failure.
bool makeWakePipe(int fds[2]);
void closeFd(int& fd);

}  // namespace qx::sim::fd
