#include "device/driver/driver_transports.h"

#include <functional>
#include <numeric>

#include "common/secret.h"
#include "device/device_id.h"
#include "device/system/device_file.h"

namespace {

struct DriverHandle : TransportHandle {
    explicit DriverHandle(const char* path) : file(path) {}

    DeviceFile file;
};

const DeviceFile& FileOf(TransportHandle& handle) {
    return static_cast<DriverHandle&>(handle).file;
}

u32 DevDriverOpen(const char* path, DeviceClass /*deviceClass*/, TransportHandle** out) {
    return DevOpenHandle<DriverHandle>(out, path);
}

// ---- The GUID driver ----

constexpr DeviceGuid kGuidDevClass = {0xAB8AF19D, 0xF042, 0x4A5C, {0xBE, 0xD3, 0x82, 0x49, 0x10, 0x97, 0x65, 0x4B}};
constexpr u32 kGuidDevRead = 0x80002000;
constexpr u32 kGuidDevWrite = 0x80002004;
constexpr u32 kGuidDevReset = 0x80002010;
constexpr size_t kGuidDevAnswerSize = 512;
constexpr size_t kGuidDevAtrSize = 64;

u32 GuidDevEnumerate(DeviceFoundFn onFound) {
    for (const DeviceInterface& found : deviceSystem.ListInterfaces(kGuidDevClass)) {
        if (const auto id = DevParseVidPid(found.path)) onFound({found.path, {}, *id, DEV_TRANSPORT_GUID_DRIVER});
    }
    return 0;
}

u32 GuidDevPresence(TransportHandle& handle) {
    return FileOf(handle).Control(kGuidDevWrite) == 0 ? 0 : DEV_E_DEVICE_ABSENT;
}

// The bytes that the driver hands over, which neither a status word nor an answer to reset is shorter than.
u32 GuidDevReceive(TransportHandle& handle, u32 code, size_t size, SecretBytes& buffer, ByteSpan* received) {
    buffer.resize(size);
    KV_TRY(FileOf(handle).Control(code, {}, buffer, received));
    return received->size() >= sizeof(u16) ? 0 : DEV_E_BAD_FRAME;
}

// The driver hands over the key's answer as it is: the data, then the status word.
u32 GuidDevTransmit(TransportHandle& handle, TransportMode /*mode*/, ByteSpan command, ByteWriter& answer) {
    if (!PollTimeout(command)) KV_TRY(FileOf(handle).Control(kGuidDevWrite, command));
    SecretBytes buffer;
    ByteSpan received;
    KV_TRY(GuidDevReceive(handle, kGuidDevRead, kGuidDevAnswerSize, buffer, &received));
    return DevAppendResponse(answer, received);
}

u32 GuidDevReset(TransportHandle& handle, ByteWriter& answer) {
    SecretBytes buffer;
    ByteSpan received;
    KV_TRY(GuidDevReceive(handle, kGuidDevReset, kGuidDevAtrSize, buffer, &received));
    return DevAppendData(answer, received);
}

// ---- The MWDEV driver ----

constexpr u32 kMwdevWrite = 0x22201C;
constexpr u32 kMwdevRead = 0x222020;
constexpr size_t kMwdevAnswerSize = 4096;
constexpr u32 kMwdevBadAnswer = 0xFFFFFFFF;

constexpr u8 kMwdevRequestHeader[] = {0x01, 0x00, 0x00};
constexpr size_t kMwdevMaxCommand = 255;
constexpr u8 kMwdevZero[] = {0x00};

// Each device has an interface class of its own, which spells "MWDEV" and its digit.
constexpr DeviceGuid MwdevClass(char digit) {
    return {0xC0CF0646, 0x4D57, 0x4445, {0x56, static_cast<u8>(digit), 0x00, 0xC0, 0xDF, 0xE4, 0xC1, 0xF3}};
}

u32 MwdevEnumerate(DeviceFoundFn onFound) {
    for (char digit = '0'; digit <= '7'; ++digit) {
        if (deviceSystem.ListInterfaces(MwdevClass(digit)).empty()) continue;
        onFound({std::string(R"(\\.\MWDEV)") + digit, {}, kMwdevDeviceId, DEV_TRANSPORT_MWDEV});
    }
    return 0;
}

u32 MwdevPresence(TransportHandle& handle) {
    return FileOf(handle).Control(kMwdevWrite) == kErrorBadCommand ? DEV_E_DEVICE_ABSENT : 0;
}

u8 MwdevXorChecksum(ByteSpan bytes) {
    return std::accumulate(bytes.begin(), bytes.end(), u8{0}, std::bit_xor<u8>());
}

u32 MwdevSend(const DeviceFile& file, ByteSpan command) {
    SecretArray<sizeof(kMwdevRequestHeader) + 1 + kMwdevMaxCommand + 1> buffer;
    ByteWriter request(buffer);
    request.Put(kMwdevRequestHeader).U8(command.size()).Put(command);
    request.U8(MwdevXorChecksum(request.Written().subspan(1)));
    return request.Ok() ? file.Control(kMwdevWrite, request.Written()) : DEV_E_INVALID_PARAM;
}

// The answer is a zero, its own whole length, the data, the status word, and a check byte that nobody checks.
u32 MwdevTransmit(TransportHandle& handle, TransportMode /*mode*/, ByteSpan command, ByteWriter& answer) {
    constexpr size_t kFramingSize = 1 + sizeof(u16) + 1;
    if (!PollTimeout(command)) KV_TRY(MwdevSend(FileOf(handle), command));
    SecretBytes buffer(kMwdevAnswerSize);
    ByteSpan frame;
    KV_TRY(FileOf(handle).Control(kMwdevRead, kMwdevZero, buffer, &frame));

    ByteReader reader(frame);
    const u8 status = reader.U8();
    const u16 length = reader.U16Be();
    if (status != 0 || length < kFramingSize + sizeof(u16) || length > frame.size()) return kMwdevBadAnswer;
    return DevAppendResponse(answer, reader.Take(length - kFramingSize));
}

u32 MwdevReset(TransportHandle& handle, ByteWriter& answer) {
    return MwdevTransmit(handle, TransportMode::Plain, kMwdevZero, answer);
}

}  // namespace

TransportOps GuidDevGetOps() {
    return {DevNothingToDo,  DevNothingToDo, GuidDevEnumerate, DevDriverOpen,
            GuidDevPresence, DevCloseHandle, GuidDevTransmit,  GuidDevReset};
}

TransportOps MwdevGetOps() {
    return {DevNothingToDo, DevNothingToDo, MwdevEnumerate, DevDriverOpen,
            MwdevPresence,  DevCloseHandle, MwdevTransmit,  MwdevReset};
}
