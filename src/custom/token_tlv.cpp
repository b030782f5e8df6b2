#include "custom/token_tlv.h"

#include "common/byte_cursor.h"
#include "common/tlv.h"
#include "token/card/capabilities.h"
#include "token/card/default_steps.h"
#include "token/driver/information.h"
#include "token/driver/pin.h"
#include "ui/records.h"

namespace {

constexpr u32 kMaxSerial = 32;
constexpr u32 kMaxLabel = 64;

u8 KV_API CustTlvParseHeader(const u8* data, u32 len, u32* tag, u32* valueLen, u32* constructed) {
    ByteReader reader({data, len});
    *tag = reader.U16Le();
    *valueLen = reader.U16Le();
    *constructed = 0;
    return reader.Ok() && *valueLen <= reader.Remaining() ? static_cast<u8>(reader.Position()) : 0;
}

u8 KV_API CustTlvWriteU16(u32 value, u8* out) {
    if (out) StoreLe<u16>(out, static_cast<u16>(value));
    return sizeof(u16);
}

class Elements : NonCopyable {
public:
    ~Elements() { KvTlvNodeFree(&first_); }

    u32 Start() { return KvTlvCodecCreate(CustTlvParseHeader, CustTlvWriteU16, CustTlvWriteU16, Out(codec_)); }

    u32 Add(u32 tag, ByteSpan value) {
        KvTlvNode* node = nullptr;
        KV_TRY(KvTlvNodeCreate(codec_.get(), tag, Size32(value), value.data(), &node));
        if (first_) return KvTlvAppendSibling(codec_.get(), first_, node);
        first_ = node;
        return 0;
    }

    u32 Encode(u8* out, u16& len) const {
        u32 size = 0;
        KV_TRY(KvTlvEncode(codec_.get(), first_, nullptr, &size));
        const bool fits = len >= size;
        len = static_cast<u16>(size);
        if (!out) return 0;
        return fits ? KvTlvEncode(codec_.get(), first_, out, &size) : KV_E_NO_MEMORY;
    }

private:
    KvTlvCodecPtr codec_;
    KvTlvNode* first_ = nullptr;
};

bool NamesTheKey(u32 dialogKind) {
    constexpr u32 kKinds[] = {UI_KIND_GET_PIN,  UI_KIND_GET_NEW_PIN, UI_KIND_CONFIRM_ON_KEY, UI_KIND_CHANGE_PIN,
                              UI_KIND_RESERVED, UI_KIND_UNBLOCK_PIN, UI_KIND_CHANGE_LABEL};
    return std::ranges::count(kKinds, dialogKind) != 0;
}

u32 Describe(u32 slot, u32 app, Elements& elements) {
    u8 serial[kMaxSerial];
    u32 serialLen = sizeof(serial);
    KV_TRY(CosGetSerial(slot, serial, &serialLen));
    KV_TRY(elements.Add(UI_TAG_SERIAL, ByteSpan(serial).first(serialLen)));

    u8 label[kMaxLabel];
    u32 labelLen = sizeof(label);
    KV_TRY(TokGetTokenInfoRecord(slot, label, &labelLen));
    KV_TRY(elements.Add(UI_TAG_LABEL, ByteSpan(label).first(labelLen)));

    u32 maxTries = 0;
    u32 triesLeft = 0;
    u32 isDefault = 0;
    KV_TRY(DrvGetPinInfo(slot, app, SLOT_PIN_USER, &maxTries, &triesLeft, &isDefault));
    KV_TRY(elements.Add(UI_TAG_TRIES_LEFT, BytesOf(triesLeft)));

    CosInfoRecord cos{};
    KV_TRY(TokGetCosInfo(&cos, slot));
    return elements.Add(UI_TAG_FEATURES, BytesOf(cos.featureDword));
}

}  // namespace

u32 KV_API CustGetTokenInfoTlv(u32 slot, u32 app, u32 dialogKind, u8* out, u16* len) {
    if (!NamesTheKey(dialogKind)) {
        if (len) *len = 0;
        return 0;
    }
    if (!len) return KV_E_INVALID_PARAM;
    Elements elements;
    KV_TRY(elements.Start());
    KV_TRY(Describe(slot, app, elements));
    return elements.Encode(out, *len);
}
