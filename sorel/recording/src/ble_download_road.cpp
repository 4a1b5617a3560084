#include "sorel/recording/ble_download_road.h"

#include "blecom/QxVelkBleCom.h"
#include "sorel/core/ble/ble_runner.h"

namespace sorel::recording {

namespace {

constexpr int kNoRecordedData = -21;

// Every Bluetooth logger is of the Omvik or Liskar family: 128-byte header,
// counts in readings.
class BleRoad : public DownloadRoad {
public:
    bool IsUsb() const override { return false; }
    int GetRecNum(uint32_t serial, uint16_t* count) override {
        return RunBleOperation(serial, [serial, count] { return QxVelkBleCom_GetRecNum(serial, count, kBleRecNumTimeout); });
    }
    int ReadRecData(DownloadJob& job) override {
        // 0 asks for everything; the arrays have room for the whole memory then.
        const uint16_t asked = job.requested;
        DownloadJob* j = &job;
        const int r = RunBleOperation(job.serial, [j, asked] {
            return QxVelkBleCom_GetRecData_Omvik(j->serial, j->ch1.data(), j->ch2.data(), j->header128.data(), asked,
                                                 kBleRecDataTimeout);
        });
        // An empty logger reads as 0 readings here; the page knows it by the
        // USB library's code for it, and names the logger as holding no data.
        return r == 0 ? kNoRecordedData : r;
    }
    int GetRcvStatus(uint32_t serial, uint16_t* total, uint16_t* received) override {
        return QxVelkBleCom_GetRcvStatus(serial, total, received);
    }
    void Cancel(uint32_t serial) override { QxVelkBleCom_Cancel(serial); }
};

}  // namespace

std::shared_ptr<DownloadRoad> MakeBleDownloadRoad() { return std::make_shared<BleRoad>(); }

}  // namespace sorel::recording
