#include "token/card/apdu.h"

#include <algorithm>
#include <utility>

#include "common/output.h"
#include "device/device_manager.h"
#include "token/card/hooks.h"

namespace {

constexpr size_t kMaxShortLength = 0xFF;

}  // namespace

Apdu::Apdu(Ins ins, u32 p1, u32 p2, u8 cla)
    : header_{cla, static_cast<u8>(ins), static_cast<u8>(p1), static_cast<u8>(p2)},
      ok_(std::in_range<u8>(p1) && std::in_range<u8>(p2)) {}

Apdu& Apdu::Put(ByteSpan bytes) {
    if (bytes.size() > kMaxCommandData - data_.size()) ok_ = false;
    if (ok_) data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
}

Apdu& Apdu::U8(u64 value) {
    if (!std::in_range<u8>(value)) ok_ = false;
    return Put(std::array{static_cast<u8>(value)});
}

Apdu& Apdu::U16(u64 value) {
    return U8(value >> 8).U8(value & 0xFF);
}

Apdu& Apdu::U32(u32 value) {
    return U16(value >> 16).U16(value & 0xFFFF);
}

Apdu& Apdu::Extended() {
    extended_ = true;
    return *this;
}

Apdu& Apdu::Expect(u32 length) {
    if (!std::in_range<u16>(length)) ok_ = false;
    expected_ = length;
    return *this;
}

u32 Apdu::Encode(SecretBytes* command) const {
    if (!ok_) return SLOT_E_INVALID_PARAM;
    const size_t length = data_.empty() ? expected_ : data_.size();
    command->assign(header_.begin(), header_.end());
    if (extended_ || length > kMaxShortLength) command->insert(command->end(), {0, static_cast<u8>(length >> 8)});
    command->push_back(static_cast<u8>(length));
    command->insert(command->end(), data_.begin(), data_.end());
    return 0;
}

u32 Apdu::Encode(u8* out, u32* outLen) const {
    SecretBytes command;
    KV_TRY(Encode(&command));
    return KvGetBytesOut(command, out, outLen);
}

u32 Apdu::Send(u32 slot, Route route) const {
    CardAnswer answer;
    return Send(slot, route, &answer);
}

u32 Apdu::Send(u32 slot, Route route, CardAnswer* answer) const {
    SecretBytes command;
    KV_TRY(Encode(&command));
    return CosExchange(slot, route, command, answer);
}

u32 Apdu::Send(u32 slot, Route route, u8* out, u32* outLen) const {
    CardAnswer answer;
    KV_TRY(Send(slot, route, &answer));
    return CosCopyAnswer(answer, out, outLen);
}

u32 Apdu::SendExact(u32 slot, Route route, MutableByteSpan out) const {
    CardAnswer answer;
    KV_TRY(Send(slot, route, &answer));
    if (answer.size() != out.size()) return COS_E_BAD_ANSWER;
    std::ranges::copy(answer, out.begin());
    return 0;
}

u32 CosExchange(u32 slot, Route route, ByteSpan command, CardAnswer* answer) {
    answer->clear();
    u32 length = kDevMaxAnswer;
    CardAnswer received(length);
    KV_TRY(route == Route::Secure
               ? CosCallTransmit(slot, command.data(), Size32(command), received.data(), &length)
               : DevMgrTransmit(slot, DEV_CHANNEL_PLAIN, command.data(), Size32(command), received.data(), &length));
    if (length > received.size()) return COS_E_BAD_ANSWER;
    received.resize(length);
    answer->swap(received);
    return 0;
}

u32 CosCopyAnswer(ByteSpan answer, u8* out, u32* outLen) {
    if (!out && !outLen) return 0;
    return KvGetBytesOut(answer, out, outLen, COS_E_BUFFER_TOO_SMALL);
}

u32 CosSendPlain(u32 slot, const u8* cmd, u32 cmdLen, u8* resp, u32* respLen) {
    CardAnswer answer;
    KV_TRY(CosExchange(slot, Route::Plain, {cmd, cmdLen}, &answer));
    return CosCopyAnswer(answer, resp, respLen);
}
