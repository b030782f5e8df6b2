// The records that travel between the library and the UI server, and the dialog settings from which they are filled.
#pragma once

#include "common/types.h"
#include "ui/payloads.h"

enum UIStatus : u32 {
    UI_STATUS_PENDING = 0,  // in an answer: the server refused the record
    UI_STATUS_PREPARE_FAILED = 1,
    UI_STATUS_DONE = 2,
    UI_STATUS_PREPARED = 3,
    UI_STATUS_OPEN = 4,  // what our server answers; the client takes any status not named here to mean the same
    UI_STATUS_CANCELLED = 5,
    UI_STATUS_NO_SESSION = 7,
    UI_STATUS_ENDED = 8,  // without an answer
};

// Names a dialog to DrvGetUiInfo and UiInitRequest.
enum UIDialogKind : u32 {
    UI_KIND_GET_PIN = 1,
    UI_KIND_GET_NEW_PIN = 2,
    UI_KIND_PROMPT = 3,
    UI_KIND_CONFIRM_ON_KEY = 4,
    UI_KIND_CHANGE_PIN = 5,
    UI_KIND_RESERVED = 6,
    UI_KIND_UNBLOCK_PIN = 7,
    UI_KIND_CHANGE_LABEL = 8,
    UI_KIND_SELECT_TOKEN = 9,
    UI_KIND_SET_LANG = 10,
    UI_KIND_KEYGEN_NOTICE = 11,
    UI_KIND_REMOTE_UNBLOCK = 12,
};

inline constexpr u32 kUiCommandBase = 0x10000;

enum UICommand : u32 {
    // These act on the dialog that the session has open.
    UI_CTL_UPDATE = 1,
    UI_CTL_CLOSE = 2,
    UI_CTL_QUERY_STATUS = 3,

    UI_CMD_GET_PIN = kUiCommandBase + UI_KIND_GET_PIN,
    UI_CMD_GET_NEW_PIN = kUiCommandBase + UI_KIND_GET_NEW_PIN,
    UI_CMD_PROMPT = kUiCommandBase + UI_KIND_PROMPT,
    UI_CMD_CONFIRM_ON_KEY = kUiCommandBase + UI_KIND_CONFIRM_ON_KEY,
    UI_CMD_CHANGE_PIN = kUiCommandBase + UI_KIND_CHANGE_PIN,
    UI_CMD_UNBLOCK_PIN = kUiCommandBase + UI_KIND_UNBLOCK_PIN,
    UI_CMD_CHANGE_LABEL = kUiCommandBase + UI_KIND_CHANGE_LABEL,
    UI_CMD_SELECT_TOKEN = kUiCommandBase + UI_KIND_SELECT_TOKEN,
    UI_CMD_SET_LANG = kUiCommandBase + UI_KIND_SET_LANG,
    UI_CMD_KEYGEN_NOTICE = kUiCommandBase + UI_KIND_KEYGEN_NOTICE,
    UI_CMD_REMOTE_UNBLOCK = kUiCommandBase + UI_KIND_REMOTE_UNBLOCK,
};

// The customer TLV tells the server about the key. An element is a u16 tag, a u16 length and the value, little-endian.
enum UITokenTag : u16 {
    UI_TAG_SERIAL = 1,
    UI_TAG_LABEL = 2,
    UI_TAG_TRIES_LEFT = 3,  // u32, of the user PIN
    UI_TAG_FEATURES = 8,    // u32
};

inline constexpr u32 kUiTokenBlobSize = 512;

// The prompt mode, and the asyncFlag, of a request that is committed and then watched.
inline constexpr u32 kUiAsync = 1;

#pragma pack(push, 2)
// The dialog settings of one slot, from DrvGetUiInfo.
struct UiInfoRecord {
    u32 slot;
    u32 promptMode;
    u32 deviceSetting;  // nonzero: the key wants its PINs typed on a private desktop
    u8 tlv[kUiTokenBlobSize];
    u16 tlvLen;
    UILengthLimits userPin;
    UILengthLimits soPin;
    UILengthLimits label;
};
#pragma pack(pop)
static_assert(sizeof(UiInfoRecord) == 550 && offsetof(UiInfoRecord, userPin) == 526);

#pragma pack(push, 4)
// One request. The answer comes back in the same record.
struct UICommandRecord {
    u32 status;   // a UIStatus
    u32 command;  // a UICommand
    u32 asyncFlag;
    u32 sessionKey;  // selects the session channel
    u32 threadId;
    u32 privateDesktopFlag;
    u8 nonce[16];   // gives the payload's key; the client draws one when it is all zero
    u8 proof[256];  // the hello record
    u32 encryptedFlag;
    i64 parentWindow;
    u32 fromDialogThread;
    UIPayload payload;
    u8 reserved[166];
    u16 tokenBlobLen;
    u8 tokenBlob[kUiTokenBlobSize];  // the customer TLV
};
#pragma pack(pop)
static_assert(sizeof(UICommandRecord) == 4096);
static_assert(offsetof(UICommandRecord, nonce) == 24 && offsetof(UICommandRecord, encryptedFlag) == 296);
static_assert(offsetof(UICommandRecord, parentWindow) == 300 && offsetof(UICommandRecord, payload) == 312);
static_assert(offsetof(UICommandRecord, tokenBlobLen) == 3582 && offsetof(UICommandRecord, tokenBlob) == 3584);

// The one message of the management channel, and its reply.
struct UISessionRequest {
    u32 code;    // kUiOpenSession
    u32 status;  // UI_STATUS_DONE when the session channel is ready
    u32 sessionKey;
    char16_t channelName[256];
    u32 serverPid;
};
static_assert(sizeof(UISessionRequest) == 528 && offsetof(UISessionRequest, serverPid) == 524);

inline constexpr u32 kUiOpenSession = 1;
inline constexpr u32 kUiChannelCapacity = sizeof(UICommandRecord);
