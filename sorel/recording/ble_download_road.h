#pragma once
// The download page's Bluetooth LE road: the count query, the read and its
// progress through the Bluetooth LE library, every logger call through the
// operation runner.
#include <memory>

#include "sorel/recording/download_page.h"

namespace sorel::recording {

// Time-outs of the count query and of the read, in seconds.
inline constexpr uint32_t kBleRecNumTimeout = 5;
inline constexpr uint32_t kBleRecDataTimeout = 60;

std::shared_ptr<DownloadRoad> MakeBleDownloadRoad();

}  // namespace sorel::recording
