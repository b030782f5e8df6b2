/*
 * Translates SCSI pass-through requests into card commands and wraps the answers in one of three
 * framings, chosen when the device is constructed. Write and Read take the key's lock, let
 * BeginWrite or BeginRead fail the transfer, check the command block and then branch by framing.
 * In the KvKey and GmCapiDfs framings a write only submits the command, and the answer stays in
 * the Key until a read collects it. The third framing runs the whole exchange during the write,
 * reports the status word as sense data and leaves the answer's data in held_ for a later read.
 */
#include "sim/usb/mass_storage.h"

#include "sim/usb/wire.h"

namespace sim {
namespace {

constexpr size_t kVendorCdbSize = 16;
constexpr size_t kTestUnitReadySize = 6;
constexpr size_t kAddressSize = 8;

constexpr uint8_t kKvKeyWrite = 0x04;
constexpr uint8_t kKvKeyRead = 0xC0;
constexpr uint8_t kKvKeyReceive = 0x08;
// The length that a read has to name in its command block. It includes the two length bytes in
// front of the answer.
constexpr size_t kKvKeyLongestRead = 4096;
constexpr size_t kKvKeyStatusSize = 10;

constexpr uint8_t kVendorOpcode = 0xFE;
constexpr uint8_t kGmWrite = 0x01;
constexpr uint8_t kGmRead = 0x02;
constexpr uint8_t kGmReceive = 0xFF;
constexpr uint8_t kGmMark = 0x12;
constexpr size_t kGmHeaderSize = 3;

constexpr size_t kHeaderInCdb = 3;  // CLA INS P1

// Sense codes and status words alike travel as ASC and ASCQ.
constexpr size_t kInvalidFieldInCdb = 0x2400;
constexpr size_t kInvalidFieldInData = 0x2600;
constexpr size_t kSwWrongLength = 0x6700;
constexpr size_t kSwOk = 0x9000;

// The code is split over bytes 12 and 13 of the sense data: 0x6A82 becomes 6A and 82. The error
// stays kSuccess, because the pass-through request itself worked, and the bytes not listed are
// zero.
ScsiResult CheckCondition(size_t code) {
    constexpr uint8_t kCheckCondition = 0x02;
    constexpr uint8_t kFixedFormat = 0x70;
    constexpr uint8_t kIllegalRequest = 0x05;
    constexpr uint8_t kBytesThatFollow = 10;
    return {.status = kCheckCondition,
            .sense = {kFixedFormat, 0, kIllegalRequest, 0, 0, 0, 0, kBytesThatFollow, 0, 0, 0, 0, wire::High(code),
                      wire::Low(code)}};
}

bool IsTestUnitReady(ByteView cdb) {
    return cdb.size() == kTestUnitReadySize && wire::AllZero(cdb);
}

// The prefix is tested first, because subspan needs a block at least as long as `start`. A stray
// byte after the prefix makes the block invalid.
bool IsPadded(ByteView cdb, const Bytes& start) {
    return wire::StartsWith(cdb, start) && wire::AllZero(cdb.subspan(start.size()));
}

// The length sits in bytes 7 and 8, high byte first: 300 travels as 01 2C. The remaining seven
// bytes must be zero.
bool IsKvKeyCdb(ByteView cdb, uint8_t operation, size_t length) {
    return cdb.size() == kVendorCdbSize &&
           IsPadded(cdb, {0xFF, 'K', 'V', 'K', 'E', 'Y', operation, wire::High(length), wire::Low(length)});
}

bool IsGmCdb(ByteView cdb, uint8_t operation) {
    return cdb.size() == kVendorCdbSize &&
           IsPadded(cdb, {kVendorOpcode, operation, 'G', 'M', 'C', 'A', 'P', 'I', 'D', 'F', 'S'});
}

Bytes WithLength(ByteView bytes) {
    return wire::Join({wire::High(bytes.size()), wire::Low(bytes.size())}, bytes);
}

Bytes GmBlock(ByteView bytes) {
    return wire::Join({kGmMark}, WithLength(bytes));
}

// Sent in place of a length-prefixed answer while the key is busy. The hint bytes come from
// KeyWays, so a test can choose the pause that the host is asked for.
Bytes KvKeyBusyBlock(const KeyWays& ways) {
    Bytes block(kKvKeyStatusSize);
    block[0] = 0x01;
    block[wire::kStatusHintOffset] = ways.busyHintKind;
    block[wire::kStatusValueOffset] = ways.busyHintValue;
    block[wire::kStatusOffset] = wire::kStatusBusy;
    return block;
}

}  // namespace

IoResult MassStorageDevice::GetAddress(Handle handle, OutBuffer address) const {
    if (!key_.IsAlive(handle)) return {kErrorDeviceNotConnected};
    if (address.size() < kAddressSize) return {kErrorInsufficientBuffer};
    // The result is a SCSI_ADDRESS: its length, 8, in little-endian order, then port, path, target
    // and LUN, all zero.
    std::ranges::copy(std::array<uint8_t, kAddressSize>{kAddressSize}, address.begin());
    return {kSuccess, kAddressSize};
}

ScsiResult MassStorageDevice::Write(Handle handle, ByteView cdb, ByteView data) {
    const auto lock = key_.Lock();
    if (const uint32_t error = key_.BeginWrite(handle)) return {error};
    if (cdb.empty() || cdb.size() > kVendorCdbSize) return {kErrorInvalidParameter};
    // This comes before the check for empty data, since TEST UNIT READY carries none. It comes
    // after BeginWrite, so a transfer that is due to fail does so for this command too.
    if (IsTestUnitReady(cdb)) return {};
    if (data.empty()) return CheckCondition(kInvalidFieldInData);
    if (framing_ == ScsiFraming::KvKey) return WriteKvKey(cdb, data);
    return framing_ == ScsiFraming::GmCapiDfs ? WriteGmCapiDfs(cdb, data) : WriteInCommandBlock(cdb, data);
}

ScsiResult MassStorageDevice::Read(Handle handle, ByteView cdb, OutBuffer data) {
    const auto lock = key_.Lock();
    if (const uint32_t error = key_.BeginRead(handle)) return {error};
    if (cdb.empty() || cdb.size() > kVendorCdbSize) return {kErrorInvalidParameter};
    if (IsTestUnitReady(cdb)) return {};
    if (framing_ == ScsiFraming::KvKey) return ReadKvKey(cdb, data);
    return framing_ == ScsiFraming::GmCapiDfs ? ReadGmCapiDfs(cdb, data) : ReadInCommandBlock(cdb, data);
}

ScsiResult MassStorageDevice::WriteKvKey(ByteView cdb, ByteView data) {
    // The size limit is tested first because the command block has only 16 bits for the length;
    // 65541 would otherwise be compared as 5.
    if (data.size() > UINT16_MAX || !IsKvKeyCdb(cdb, kKvKeyWrite, data.size())) {
        return CheckCondition(kInvalidFieldInCdb);
    }
    key_.Submit(data);
    return {.transferred = data.size()};
}

ScsiResult MassStorageDevice::ReadKvKey(ByteView cdb, OutBuffer data) {
    if (IsKvKeyCdb(cdb, kKvKeyReceive, 0)) return Deliver(key_.answerToReset(), data);
    if (!IsKvKeyCdb(cdb, kKvKeyRead, kKvKeyLongestRead)) return CheckCondition(kInvalidFieldInCdb);

    // The two bytes kept back are for the length prefix: at most 4094 bytes of answer make a block
    // of 4096. A longer answer ends in 61xx.
    const Key::Reply reply = key_.Collect(kKvKeyLongestRead - sizeof(uint16_t));
    if (reply.state == Key::Reply::State::Silent) return Deliver({}, data);
    return Deliver(reply.state == Key::Reply::State::Busy ? KvKeyBusyBlock(key_.ways()) : WithLength(reply.answer),
                   data);
}

ScsiResult MassStorageDevice::WriteGmCapiDfs(ByteView cdb, ByteView data) {
    if (!IsGmCdb(cdb, kGmWrite)) return CheckCondition(kInvalidFieldInCdb);
    // A command of 5 bytes arrives as 12 00 05 and the 5 bytes, 8 in all. The size test has to
    // come first: it guards the three header bytes and keeps the subtraction from wrapping.
    if (data.size() <= kGmHeaderSize || data[0] != kGmMark ||
        wire::Word(data[1], data[2]) != data.size() - kGmHeaderSize) {
        return CheckCondition(kInvalidFieldInData);
    }
    key_.Submit(data.subspan(kGmHeaderSize));
    return {.transferred = data.size()};
}

ScsiResult MassStorageDevice::ReadGmCapiDfs(ByteView cdb, OutBuffer data) {
    if (IsPadded(cdb, {kVendorOpcode, kGmReceive})) return Deliver(GmBlock(key_.answerToReset()), data);
    if (!IsGmCdb(cdb, kGmRead)) return CheckCondition(kInvalidFieldInCdb);

    // The limit is 65536 - 3 = 65533, so the length fits its two bytes and the whole block fits in
    // 65536. Await reports a pending user decision as 90F0, which is framed like any answer; only
    // a lost answer is empty and becomes a timeout.
    const Bytes answer = key_.Await(UINT16_MAX + 1 - kGmHeaderSize);
    return Deliver(answer.empty() ? Bytes{} : GmBlock(answer), data);
}

ScsiResult MassStorageDevice::WriteInCommandBlock(ByteView cdb, ByteView data) {
    if (cdb.size() <= kHeaderInCdb || cdb[0] != kVendorOpcode || !wire::AllZero(cdb.subspan(1 + kHeaderInCdb))) {
        return CheckCondition(kInvalidFieldInCdb);
    }
    // The command is put together from both parts: FE 00 A4 04 with the data 00 02 3F 00 sends 00
    // A4 04 00 02 3F 00.
    Bytes answer = key_.Exchange(wire::Join(wire::Join({}, cdb.subspan(1, kHeaderInCdb)), data));
    if (answer.size() < wire::kStatusWordSize) return {key_.plugged() ? kErrorSemTimeout : kErrorDeviceNotConnected};

    const size_t dataSize = answer.size() - wire::kStatusWordSize;
    const size_t statusWord = wire::Word(answer[dataSize], answer[dataSize + 1]);
    answer.resize(dataSize);
    // The data is kept whatever the status word is. After 61xx the host sees a check condition,
    // yet the data that came with it can still be fetched.
    held_.Put(std::move(answer));
    return statusWord == kSwOk ? ScsiResult{.transferred = data.size()} : CheckCondition(statusWord);
}

ScsiResult MassStorageDevice::ReadInCommandBlock(ByteView cdb, OutBuffer data) {
    if (cdb[0] != kVendorOpcode) return CheckCondition(kInvalidFieldInCdb);
    if (IsPadded(cdb, {kVendorOpcode})) return Deliver(key_.answerToReset(), data);
    // FE and zeros has already been answered with the answer to reset, so FE 00 C0 00 is the one
    // other block accepted here. The rest get 6700 in the sense data.
    if (!IsPadded(cdb, wire::Join({kVendorOpcode}, ByteView(wire::kGetResponse).first(kHeaderInCdb)))) {
        return CheckCondition(kSwWrongLength);
    }
    Bytes held = held_.Take();
    // Without held data the read succeeds with nothing transferred. Passing the empty block to
    // Deliver would make it a timeout.
    return held.empty() ? ScsiResult{} : Deliver(std::move(held), data);
}

ScsiResult MassStorageDevice::Deliver(Bytes block, OutBuffer data) const {
    const IoResult result = key_.Deliver(std::move(block), data);
    return {.error = result.error, .transferred = result.size};
}

}  // namespace sim
