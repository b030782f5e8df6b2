// What each dialog is given and what it answers, as the bytes lie in a UICommandRecord.
//
// These records are packed: read and write their fields by value, and bind no reference or pointer to an integer.
#pragma once

#include "common/types.h"

// Whose PIN a dialog asks for. Every kind but the administrator's is treated as the user's.
enum UIPinKind : u32 {
    UI_PIN_USER = 1,
    UI_PIN_ADMIN = 2,
};

enum UIPromptAnswer : u32 {
    UI_PROMPT_OK = 0,
    UI_PROMPT_RETRY = 1,
    UI_PROMPT_SWITCH_TO_PIN = 2,
    UI_PROMPT_CANCEL = 3,
};

// What the key is waiting to have approved.
enum UIConfirmOperation : u32 {
    UI_OP_SIGN = 1,
    UI_OP_INIT_TOKEN = 2,
    UI_OP_VERIFY_PIN = 3,
    UI_OP_CHANGE_PIN = 4,
    UI_OP_RELEASE_KEYS = 5,
    UI_OP_UPDATE_PROTECT_KEY = 6,
    UI_OP_CHANGE_PIN_FEW_TRIES = 8,  // the key warns of the tries left first
    UI_OP_VERIFY_PIN_ON_KEY = 9,
    UI_OP_CHANGE_PIN_ON_KEY = 10,
    UI_OP_UNBLOCK_PIN = 11,
    UI_OP_GENERATE_KEY = 12,
    UI_OP_SET_PARAM = 13,
    UI_OP_SET_SIGN_TIMEOUT = 14,
};

#pragma pack(push, 1)

struct UILengthLimits {
    u32 min;
    u32 max;
};

// A builder hands out an answer only when `length` fits the field and is the length of the terminated text.
template <size_t Capacity>
struct UITextAnswer {
    static constexpr u32 kCapacity = Capacity;

    char text[Capacity + 1];
    u32 length;
};
using UIPinAnswer = UITextAnswer<32>;
using UILabelAnswer = UITextAnswer<64>;

// Asks for a PIN, or for a new one.
struct UIPinPayload {
    UILengthLimits limits;
    UIPinAnswer pin;
    u32 verifyMode;
    u32 pinKind;
};

struct UIChangePinPayload {
    u32 pinKind;
    UILengthLimits limits;
    UIPinAnswer oldPin;
    UIPinAnswer newPin;
};

struct UIUnblockPayload {
    UILengthLimits userLimits;
    UIPinAnswer adminPin;
    UIPinAnswer newPin;
    UILengthLimits adminLimits;
};

struct UILabelPayload {
    UILengthLimits pinLimits;  // zeros: no PIN is asked for
    UILengthLimits labelLimits;
    UILabelAnswer label;
    UIPinAnswer pin;
};

struct UIRemoteUnblockPayload {
    u32 reserved;
    UILengthLimits limits;
    u8 data[2048];  // the unblock code that the bank gave the user
    u32 dataLen;
    UIPinAnswer newPin;
};

#pragma pack(pop)

struct UIPromptPayload {
    u32 code;  // a result code, or SLOT_PROMPT_*
    u32 value;
    u8 data[1024];
    u32 dataLen;
    u32 answer;  // a UIPromptAnswer
};

struct UITokenListPayload {
    char list[2048];   // terminated entries back to back, up to an empty one
    char chosen[260];  // the text of the chosen entry
};

struct UIConfirmPayload {
    u32 operation;  // a UIConfirmOperation
    u32 configFlags;
    u32 deadlineMs;  // the low 32 bits of the milliseconds since 1970; 0 until the key has asked
    u32 value;       // signing: 1 when there is a text; PIN operations: the tries left
    u8 reserved[1032];
    char text[2048];  // the transaction, each line ended by "<BR>"
    u32 cosFeature;
    u32 timeoutSec;
};

inline constexpr u32 kUiPayloadSize = 3104;

union UIPayload {
    u8 bytes[kUiPayloadSize];
    UIPinPayload pin;
    UIChangePinPayload changePin;
    UIUnblockPayload unblock;
    UILabelPayload label;
    UIRemoteUnblockPayload remoteUnblock;
    UIPromptPayload prompt;
    UITokenListPayload tokens;
    UIConfirmPayload confirm;
    u32 language;  // a KvLangCode
    u32 progress;
};

static_assert(sizeof(UIPinAnswer) == 37 && offsetof(UIPinAnswer, length) == 33);
static_assert(sizeof(UILabelAnswer) == 69 && offsetof(UILabelAnswer, length) == 65);
static_assert(offsetof(UIPinPayload, pin) == 8 && offsetof(UIPinPayload, pinKind) == 49);
static_assert(offsetof(UIChangePinPayload, oldPin) == 12 && offsetof(UIChangePinPayload, newPin) == 49);
static_assert(offsetof(UIUnblockPayload, newPin) == 45 && offsetof(UIUnblockPayload, adminLimits) == 82);
static_assert(offsetof(UILabelPayload, label) == 16 && offsetof(UILabelPayload, pin) == 85);
static_assert(offsetof(UIRemoteUnblockPayload, data) == 12 && offsetof(UIRemoteUnblockPayload, newPin) == 2064);
static_assert(sizeof(UIPromptPayload) == 1040 && offsetof(UIPromptPayload, dataLen) == 1032);
static_assert(sizeof(UITokenListPayload) == 2308);
static_assert(sizeof(UIConfirmPayload) == 3104 && offsetof(UIConfirmPayload, text) == 1048);
static_assert(sizeof(UIPayload) == kUiPayloadSize);
