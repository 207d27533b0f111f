/*
 * Sorts a WM_DEVICECHANGE message by its event, then by the device type in its record.
 */
#include "win32/device_change.h"

#include <dbt.h>

namespace vantrel::win32 {

app::DeviceChange DeviceChangeOfMessage(WPARAM type, LPARAM record) {
  // What lParam holds depends on the event, so this test comes before the record is read.
  if (type != DBT_DEVICEARRIVAL && type != DBT_DEVICEREMOVECOMPLETE) return app::DeviceChange::kOther;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(record);
  if (header == nullptr || header->dbch_size < sizeof(DEV_BROADCAST_HDR))
    return app::DeviceChange::kOther;
  const bool arrival = type == DBT_DEVICEARRIVAL;
  switch (header->dbch_devicetype) {
    case DBT_DEVTYP_DEVICEINTERFACE:
      return arrival ? app::DeviceChange::kArrival : app::DeviceChange::kRemoval;
    case DBT_DEVTYP_OEM:
      return arrival ? app::DeviceChange::kOemArrival : app::DeviceChange::kOemRemoval;
    // An arriving volume or serial port, for example, ends here.
    default: return app::DeviceChange::kOther;
  }
}

}  // namespace vantrel::win32
