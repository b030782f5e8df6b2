// Plugs simulated keys straight into the device layer of this process, in either build.
//
// While a rig exists, the transports' system tables lead to its keys in place of Windows; everything above the tables,
// framings included, is the library's own. Make the rig before the library starts, and stop the library before the rig
// ends. There is one rig at a time. Pulling, plugging, and lost or spoiled answers are methods of sim::Key; answers
// inside the secure channel are spoiled through its card().
//
//     KeyRig rig;
//     sim::Key& key = rig.AddKey({.cosVersion = 0x0202});
//     ... start the library and refresh: the key is in slot 1 ...
//     key.LoseAnswer(2);
#pragma once

#include <memory>
#include <string>

#include "sim/usb/drivers.h"
#include "sim/usb/hub_tree.h"
#include "sim/usb/key.h"
#include "sim/usb/mass_storage.h"
#include "sim/usb/pcsc.h"

class KeyRig {
public:
    KeyRig();
    ~KeyRig();
    KeyRig(const KeyRig&) = delete;
    KeyRig& operator=(const KeyRig&) = delete;

    // A HID key, plugged in; it lives as long as the rig. Keys that are plugged in together need different serials.
    sim::Key& AddKey(const sim::CardOptions& card = {}, const sim::KeyWays& ways = {});

    // Keys on the transports that the bank's profile leaves off.
    sim::Key& AddReaderKey(const std::string& reader, const std::string& instanceId, const sim::CardOptions& card = {});
    // A CD-ROM; or with `asDisk` a disk, whose names alone ask for the framing InCommandBlock.
    sim::Key& AddMassStorageKey(sim::ScsiFraming framing, const sim::CardOptions& card = {}, bool asDisk = false);
    sim::Key& AddDriverKey(sim::DriverDevice::Kind kind, const sim::CardOptions& card = {});

    // Keys count from 0, in the order in which they were added.
    [[nodiscard]] sim::Key& key(size_t index = 0) const;
    [[nodiscard]] std::string DevicePath(size_t index = 0) const;
    // Changes the path under which the key is found from now on.
    void SetDevicePath(size_t index, const std::string& path);
    // Of the key's USB device, which lies above the interface if the path says that it is composite.
    static std::string DriverKey(size_t index);

    [[nodiscard]] sim::PcscService& pcsc() const;
    [[nodiscard]] sim::HubTree& hubTree() const;
    // The keys' device files that the library has open.
    [[nodiscard]] size_t openFiles() const;

    // The keys lose power, and the time of the last wake moves on. The Windows build needs the stand-in DLLs for this.
    void SleepAndWake();

    struct State;

private:
    std::unique_ptr<State> state_;
};
