#include "device/slot_record.h"

#include "common/spin_lock.h"

std::shared_ptr<Connection> DevSlotRecord::GetConnection() {
    const SpinGuard guard(guard_);
    return connection_;
}

void DevSlotRecord::SetConnection(std::shared_ptr<Connection> connection) {
    // The old one leaves with the argument, so its device is closed outside the guard.
    const SpinGuard guard(guard_);
    connection_.swap(connection);
}
