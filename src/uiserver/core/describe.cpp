/*
 * Turns a request record into the form that the dialog shows, and writes the user's reply back
 * into the record. DescribeRequest runs a Describer once: it reads the token blob, then lets the
 * command pick the method that fills the form from its part of the payload. A record that breaks a
 * rule clears `sound_`, and then no form comes out at all. WriteReply comes later, switches on the
 * same command, and relies on the limits and the order of choices that the form was built with.
 */
#include "uiserver/core/describe.h"

#include <algorithm>

#include <kvtoken/slot.h>

#include "common/byte_cursor.h"
#include "common/text.h"

namespace {

using namespace ProfileKey;

constexpr u32 kFewTries = 2;
// A key counts its time-out in 16 bits; more than that is not counted down.
constexpr u32 kMaxTimeoutSec = 0xFFFF;

// Ties an operation to its heading and instruction. `valueIsTriesLeft` tells whether the payload's
// value is a count of tries to show.
struct NoticeWording {
    UIConfirmOperation operation;
    ProfileItemKey heading;
    ProfileItemKey instruction;
    bool valueIsTriesLeft;
};

constexpr NoticeWording kNotices[] = {
    {UI_OP_SIGN, kUiSignHeading, kUiSignInstruction, false},
    {UI_OP_INIT_TOKEN, kUiInitHeading, kUiInitInstruction, false},
    {UI_OP_VERIFY_PIN, kUiVerifyHeading, kUiVerifyInstruction, true},
    {UI_OP_VERIFY_PIN_ON_KEY, kUiVerifyHeading, kUiVerifyInstruction, true},
    {UI_OP_CHANGE_PIN, kUiChangeHeading, kUiChangeInstruction, false},
    {UI_OP_CHANGE_PIN_FEW_TRIES, kUiChangeHeading, kUiChangeInstruction, true},
    {UI_OP_CHANGE_PIN_ON_KEY, kUiChangeHeading, kUiChangeInstruction, false},
    {UI_OP_RELEASE_KEYS, kUiReleaseHeading, kUiReleaseInstruction, false},
    {UI_OP_UPDATE_PROTECT_KEY, kUiSettingHeading, kUiProtectKeyInstruction, false},
    {UI_OP_UNBLOCK_PIN, kUiUnblockingHeading, kUiUnblockingInstruction, false},
    {UI_OP_GENERATE_KEY, kUiGenerateHeading, kUiGenerateInstruction, false},
    {UI_OP_SET_PARAM, kUiSettingHeading, kUiSettingInstruction, false},
    {UI_OP_SET_SIGN_TIMEOUT, kUiSettingHeading, kUiTimeoutInstruction, false},
};
// For an operation that has no row above, and for a UI_OP_RELEASE_KEYS whose value is neither 0
// nor 2.
constexpr NoticeWording kOtherNotice = {{}, kUiConfirmHeading, kUiConfirmInstruction, false};

// A key may ask to have itself erased with the status that it uses to erase one key pair, and the library then names
// the notice's operation after that status. The value tells the two apart.
constexpr u32 kErasesItself = 0;
constexpr u32 kErasesOneKeyPair = 2;
constexpr NoticeWording kEraseEverythingNotice = {UI_OP_RELEASE_KEYS, kUiInitHeading, kUiInitInstruction, false};

// UI_OP_RELEASE_KEYS is settled by its value before the table is searched: 0 gives the wording for
// erasing everything, 2 goes on to the table's row, and 5, say, gives kOtherNotice. The result
// refers to a constant of this file, so it stays valid.
const NoticeWording& WordingOf(const UIConfirmPayload& payload) {
    if (payload.operation == UI_OP_RELEASE_KEYS) {
        if (payload.value == kErasesItself) return kEraseEverythingNotice;
        if (payload.value != kErasesOneKeyPair) return kOtherNotice;
    }
    const auto* known = std::ranges::find(kNotices, payload.operation, &NoticeWording::operation);
    return known == std::end(kNotices) ? kOtherNotice : *known;
}

// Empty unless the list is terminated and each of its entries fits the field of the chosen one.
std::vector<std::string_view> EntriesOf(const UITokenListPayload& tokens) {
    std::vector<std::string_view> entries;
    // The list is a run of terminated texts with an empty one at its end: "A\0B\0\0" gives A and
    // B.
    for (std::span<const char> rest = tokens.list; !rest.empty() && rest[0] != '\0';) {
        const std::string_view entry = FieldText(rest);
        // An entry as long as the rest has no terminator, and one that would fill `chosen` leaves
        // no room there for its own. Either makes the whole list count as empty, and SelectToken
        // then refuses the request.
        if (entry.size() == rest.size() || entry.size() >= sizeof(tokens.chosen)) return {};
        entries.push_back(entry);
        rest = rest.subspan(entry.size() + 1);
    }
    return entries;
}

// The key's status words that the customer can do something about.
constexpr u32 kSwFileFull = 0x6A84;
constexpr u32 kSwPinBlocked = 0x6983;
constexpr u32 kSwRefusedOnKey = 0x6FF8;
constexpr u32 kSwKeyTimedOut = 0x6FF9;
constexpr u32 kCodeFamily = 0xFFFFF000;
constexpr u32 kCardStatusFamily = 0xFFFF0000;
constexpr u32 kFirstCardStatus = DEV_E_CARD_STATUS | 0x6100;
constexpr u32 kLastCardStatus = DEV_E_CARD_STATUS | 0x6FFF;

// What the customer can do about a failure depends on what kind of failure it is; its code is for the bank.
ProfileItemKey AdviceFor(u32 code) {
    // Exact codes come before the ranges below, since some lie inside them: status word 0x6A84
    // would otherwise fall between kFirstCardStatus and kLastCardStatus and be shown as a refusal
    // instead of a full key.
    switch (code) {
        case SLOT_E_NO_SPACE:
        case SLOT_E_NO_FREE_ENTRY:
        case DEV_E_CARD_STATUS | kSwFileFull: return kKeyFull;
        case SLOT_E_CANCELLED:
        case DEV_E_CARD_STATUS | kSwRefusedOnKey: return kCancelled;
        case SLOT_E_KEY_TIMEOUT:
        case SLOT_E_UI_ENDED:
        case DEV_E_WAIT_TIMEOUT:
        case DEV_E_CARD_STATUS | kSwKeyTimedOut: return kKeyTimedOut;
        case SLOT_E_REMOTE_SESSION: return kRemoteSession;
        case SLOT_E_DIALOG_CLOSED: return kDialogClosed;
        case SLOT_E_BAD_SLOT: return kKeyBusy;  // not there, or held by another program past the time-out
        case DEV_E_FILTERED: return kKeyFiltered;
        case SLOT_E_NOT_FORMATTED: return kNotFormatted;
        case SLOT_E_OLD_KEY_LOST: return kOldKeyLost;
        case DEV_E_SM_BAD_PADDING:  // the key has forgotten its secure session, as when it was pulled
        case DEV_E_SESSION_LOST: return kKeyUnreachable;
        default: break;
    }
    // Device access: the key was not found, or the way to it failed.
    if ((code & kCodeFamily) == (DEV_E_NOT_INITIALISED & kCodeFamily)) return kKeyUnreachable;
    // Must stand before the family test on the next line, which these codes pass as well. Status
    // word 0x6985 is a refusal by the key, while a low half of 0x0001 lies below the range and
    // falls through.
    if (code >= kFirstCardStatus && code <= kLastCardStatus) return kKeyRefused;
    if ((code & kCardStatusFamily) == DEV_E_CARD_STATUS) return kKeyUnreachable;  // its frames or secure channel
    return kUiFailureMessage;
}

bool IsPinBlocked(u32 code) {
    return code == SLOT_E_PIN_BLOCKED || code == (DEV_E_CARD_STATUS | kSwPinBlocked);
}

// When prompts are synchronous the library passes the caller's SlotPromptRecord on as it is.
u32 PromptCodeOf(const UIPromptPayload& prompt) {
    if (prompt.code != SLOT_PROMPT_PIN_ERROR) return prompt.code;
    // `first` needs a length within the array, which Prompt checks before it calls this. When the
    // record is too short to hold the error, the outer code is used instead.
    ByteReader record(ByteSpan(prompt.data).first(prompt.dataLen));
    record.Skip(offsetof(SlotPromptRecord, error));
    const u32 error = record.U32Le();
    return record.Ok() ? error : prompt.code;
}

// Builds one form and gives it away: Describe moves `form_` out, so an object serves a single
// request. It keeps a reference to the texts, which have to outlive it.
class Describer {
public:
    Describer(const Texts& texts, LegacyDecoder legacy) : texts_(texts), legacy_(legacy) {}

    std::optional<Form> Describe(const UICommandRecord& rec) {
        // The usual title and buttons come first; the command's method then replaces or clears
        // what does not suit it.
        form_.title = texts_.Get(kUiTitle);
        form_.accept = texts_.Get(kUiOk);
        form_.cancel = texts_.Get(kUiCancel);
        ReadTokenBlob(rec);
        const UIPayload& payload = rec.payload;
        switch (rec.command) {
            case UI_CMD_GET_PIN: GetPin(payload.pin); break;
            case UI_CMD_GET_NEW_PIN: GetNewPin(payload.pin); break;
            case UI_CMD_CHANGE_PIN: ChangePin(payload.changePin); break;
            case UI_CMD_UNBLOCK_PIN: UnblockPin(payload.unblock); break;
            case UI_CMD_REMOTE_UNBLOCK: RemoteUnblock(payload.remoteUnblock); break;
            case UI_CMD_CHANGE_LABEL: ChangeLabel(payload.label); break;
            case UI_CMD_SELECT_TOKEN: SelectToken(payload.tokens); break;
            case UI_CMD_PROMPT: Prompt(payload.prompt); break;
            case UI_CMD_CONFIRM_ON_KEY: Confirm(payload.confirm); break;
            case UI_CMD_KEYGEN_NOTICE: KeygenNotice(); break;
            default: sound_ = false;
        }
        return sound_ ? std::optional(std::move(form_)) : std::nullopt;
    }

private:
    // Notes a broken rule without stopping: `sound_` never turns true again, so one failure is
    // enough to lose the form. The result is the condition itself, for callers that must not go on
    // with bad data.
    bool Require(bool condition) {
        sound_ = sound_ && condition;
        return condition;
    }

    void ReadTokenBlob(const UICommandRecord& rec) {
        if (!Require(rec.tokenBlobLen <= sizeof(rec.tokenBlob))) return;
        std::u16string serial;
        std::u16string label;
        ByteReader blob(ByteSpan(rec.tokenBlob).first(rec.tokenBlobLen));
        // Each item is a tag and a length of two bytes each, low byte first, then the value: a
        // count of tries takes 2 + 2 + 4 = 8 bytes. Unknown tags are passed over, and a repeated
        // tag replaces what the earlier one gave.
        while (blob.Remaining() != 0) {
            const u16 tag = blob.U16Le();
            const ByteSpan value = blob.Take(blob.U16Le());
            if (tag == UI_TAG_SERIAL) serial = DecodeLine(FieldText(AsText(value)), legacy_);
            if (tag == UI_TAG_LABEL) label = DecodeLine(FieldText(AsText(value)), legacy_);
            if (tag == UI_TAG_TRIES_LEFT && Require(value.size() == sizeof(u32)))
                userTries_ = ByteReader(value).U32Le();
        }
        Require(blob.Ok());
        if (serial.empty() || label.empty()) {
            // At least one of the two is empty here, so they differ only when the other is not,
            // and joining them gives the one that is there. With both empty the form gets no key
            // name.
            if (serial != label) form_.keyName = texts_.Get(kUiKeyName, serial + label);
        } else {
            form_.keyName = texts_.Get(kUiKeyNameAndSerial, label, serial);
        }
    }

    void Say(ProfileItemKey heading, ProfileItemKey message) {
        form_.heading = texts_.Get(heading);
        form_.message = texts_.Get(message);
    }

    void ShowTries(std::optional<u32> tries) {
        if (!tries) return;
        form_.triesLeft = texts_.Get(kUiTriesLeft, Decimal(*tries));
        form_.fewTriesLeft = *tries <= kFewTries;
    }

    // Whatever the request says, an entry is not empty and fits its answer.
    void AddField(FieldId id, ProfileItemKey label, UILengthLimits asked, u32 capacity, ProfileItemKey complaint) {
        // A minimum of 0 becomes 1, and a maximum above the capacity is cut to it: 0 to 64 with a
        // capacity of 32 gives 1 to 32. Limits of 0 and 0 give 1 and 0, which Require turns down.
        const u32 min = std::max(u32{asked.min}, 1U);
        const u32 max = std::min(u32{asked.max}, capacity);
        Require(min <= max);
        form_.fields.push_back({id,
                                texts_.Get(label, Decimal(min), Decimal(max)),
                                {min, max},
                                texts_.Get(complaint, Decimal(min), Decimal(max))});
    }

    // The key reports the tries of the user's PIN only.
    void AddPin(u32 pinKind, UILengthLimits limits, ProfileItemKey userLabel = kUiPinLabel) {
        const bool admin = pinKind == UI_PIN_ADMIN;
        AddField(FieldId::Pin, admin ? kUiAdminPinLabel : userLabel, limits, UIPinAnswer::kCapacity, kUiPinLength);
        if (!admin) ShowTries(userTries_);
    }

    void AddNewPin(UILengthLimits limits) {
        AddField(FieldId::NewPin, kUiNewPinLabel, limits, UIPinAnswer::kCapacity, kUiPinLength);
        // Has the limits of the new PIN, but its complaint is that the two differ. WriteReply does
        // not use this entry.
        AddField(FieldId::RepeatPin, kUiRepeatPinLabel, limits, UIPinAnswer::kCapacity, kUiPinsDiffer);
    }

    void GetPin(const UIPinPayload& payload) {
        form_.heading = texts_.Get(payload.pinKind == UI_PIN_ADMIN ? kUiAdminPinHeading : kUiPinHeading);
        AddPin(payload.pinKind, payload.limits);
    }

    void GetNewPin(const UIPinPayload& payload) {
        Say(kUiNewPinHeading, kUiNewPinAdvice);
        AddNewPin(payload.limits);
    }

    void ChangePin(const UIChangePinPayload& payload) {
        Say(payload.pinKind == UI_PIN_ADMIN ? kUiChangeAdminPinHeading : kUiChangePinHeading, kUiNewPinAdvice);
        AddPin(payload.pinKind, payload.limits, kUiCurrentPinLabel);
        AddNewPin(payload.limits);
    }

    void UnblockPin(const UIUnblockPayload& payload) {
        Say(kUiUnblockHeading, kUiUnblockMessage);
        AddPin(UI_PIN_ADMIN, payload.adminLimits);
        AddNewPin(payload.userLimits);
    }

    void RemoteUnblock(const UIRemoteUnblockPayload& payload) {
        constexpr u32 kCapacity = sizeof(payload.data);
        Say(kUiUnblockHeading, kUiRemoteUnblockMessage);
        AddField(FieldId::UnblockCode, kUiCodeLabel, {1, kCapacity}, kCapacity, kUiCodeMissing);
        AddNewPin(payload.limits);
    }

    void ChangeLabel(const UILabelPayload& payload) {
        Say(kUiRenameHeading, kUiRenameMessage);
        AddField(FieldId::Label, kUiNameLabel, payload.labelLimits, UILabelAnswer::kCapacity, kUiNameLength);
        // Limits of 0 and 0 mean that no PIN is asked for. WriteReply then finds no entry and
        // leaves the PIN's answer empty.
        if (payload.pinLimits.min != 0 || payload.pinLimits.max != 0) AddPin(UI_PIN_USER, payload.pinLimits);
    }

    void SelectToken(const UITokenListPayload& payload) {
        Say(kUiSelectHeading, kUiSelectMessage);
        form_.listLabel = texts_.Get(kUiKeysLabel);
        // The choices keep the order of EntriesOf, because WriteReply looks the chosen one up by
        // its index.
        for (const std::string_view entry : EntriesOf(payload)) form_.choices.push_back(KeyChoice(entry));
        Require(!form_.choices.empty());
    }

    // The library writes each key as "SN: serial Name: label". The answer is that text; the customer reads it in
    // the dialog's language, and a key without a name by its serial number alone.
    [[nodiscard]] std::u16string KeyChoice(std::string_view entry) const {
        constexpr std::string_view kSerialTag = "SN: ";
        constexpr std::string_view kLabelTag = " Name: ";
        const size_t labelTag = entry.find(kLabelTag);
        // An entry in another form is shown whole instead of being refused.
        if (!entry.starts_with(kSerialTag) || labelTag == std::string_view::npos) return DecodeLine(entry, legacy_);
        // In "SN: 12345 Name: Work" the label tag is found at 9: the serial is the 5 characters
        // from 4 on, and the label starts at 9 + 7 = 16.
        const std::u16string serial =
            DecodeLine(entry.substr(kSerialTag.size(), labelTag - kSerialTag.size()), legacy_);
        const std::u16string label = DecodeLine(entry.substr(labelTag + kLabelTag.size()), legacy_);
        return label.empty() ? texts_.Get(kUiUnnamedKeyChoice, serial) : texts_.Get(kUiKeyChoice, label, serial);
    }

    void Prompt(const UIPromptPayload& payload) {
        if (!Require(payload.dataLen <= sizeof(payload.data))) return;
        const u32 code = PromptCodeOf(payload);
        if (code == SLOT_PROMPT_INITIAL_PIN) {
            form_.icon = FormIcon::Information;
            Say(kUiInitialPinHeading, kUiInitialPinMessage);
            form_.accept = texts_.Get(kUiChangePinButton);
        } else if (SLOT_IS_WRONG_PIN(code) && code != SLOT_E_PIN_BLOCKED) {
            // A blocked PIN is kept out of this branch, since a retry would lead nowhere; Message
            // tells of it.
            WrongPin(SLOT_TRIES_LEFT(code));
        } else {
            Message(code);
        }
    }

    // Retry or Cancel: after a wrong PIN there is nothing to say OK to. One more wrong try blocks the PIN, and then
    // only the bank can help, so there Enter does not try again.
    void WrongPin(u32 triesLeft) {
        const bool lastTry = triesLeft == 1;
        form_.icon = FormIcon::Warning;
        Say(kUiWrongPinHeading, lastTry ? kUiLastTryMessage : kUiWrongPinMessage);
        ShowTries(triesLeft);
        form_.accept = texts_.Get(kUiRetry);
        // WriteReply stores this as the prompt's answer; the other prompts leave the value that
        // Form starts with.
        form_.acceptMeans = UI_PROMPT_RETRY;
        form_.cancelByDefault = lastTry;
    }

    void Message(u32 code) {
        // Only the accept button is left, since a message has nothing to cancel.
        form_.cancel.clear();
        form_.icon = code == 0 ? FormIcon::Information : FormIcon::Error;
        // Comes before the general failure texts, so that a blocked PIN gets its own heading and
        // no code.
        if (IsPinBlocked(code)) return Say(kUiBlockedHeading, kUiBlockedMessage);
        form_.heading = texts_.Get(code == 0 ? kUiSuccessHeading : kUiFailureHeading);
        if (code != 0) form_.message = texts_.Get(AdviceFor(code), Hexadecimal(code));
    }

    void Confirm(const UIConfirmPayload& payload) {
        const NoticeWording& wording = WordingOf(payload);
        Say(wording.heading, wording.instruction);
        if (wording.valueIsTriesLeft) ShowTries(payload.value);

        // Only a signing notice has its text decoded. If that yields nothing, the wording from the
        // table stays.
        if (payload.operation == UI_OP_SIGN) form_.transaction = DecodeTransaction(payload.text, legacy_);
        if (!form_.transaction.empty()) {
            Say(kUiTransactionHeading, kUiTransactionInstruction);
            form_.listLabel = texts_.Get(kUiTransactionLabel);
        }
        // Counted from now, which is when the deadline was stamped: a clock that is set meanwhile changes nothing.
        form_.timeoutSec = payload.timeoutSec <= kMaxTimeoutSec ? payload.timeoutSec : 0;
        // The marker is passed as its own argument, so that the text keeps a place for the time
        // left.
        form_.countdown = texts_.Get(kUiTimeLeft, u"%1");
        form_.notice = true;
        // The user confirms on the key, so the dialog offers no OK; Cancel stays.
        form_.accept.clear();
    }

    // Nobody asks about this notice while the key works, so it could not be cancelled.
    void KeygenNotice() {
        Say(kUiKeygenHeading, kUiKeygenMessage);
        form_.notice = true;
        form_.accept.clear();
        form_.cancel.clear();
    }

    const Texts& texts_;
    LegacyDecoder legacy_;
    Form form_;
    std::optional<u32> userTries_;
    bool sound_ = true;
};

template <size_t Capacity>
void Put(const FormReply& reply, FieldId id, UITextAnswer<Capacity>& answer) {
    // Cleared first, so that a field the form did not have gives an empty answer and nothing of an
    // earlier one remains.
    answer = {};
    const auto entry = reply.entries.find(id);
    if (entry == reply.entries.end()) return;
    ByteWriter text(MutableBytesOf(answer.text).first(Capacity));
    answer.length = Size32(text.Put(entry->second).Written());
}

}  // namespace

std::optional<Form> DescribeRequest(const UICommandRecord& rec, const Texts& texts, LegacyDecoder legacy) {
    return Describer(texts, legacy).Describe(rec);
}

// Needs the record that the form was described from and a reply that fills it: `at` throws when
// the unblock code or the choice is not there. Notices leave the record untouched.
void WriteReply(const Form& form, const FormReply& reply, UICommandRecord& rec) {
    UIPayload& payload = rec.payload;
    switch (rec.command) {
        case UI_CMD_GET_PIN: return Put(reply, FieldId::Pin, payload.pin.pin);
        case UI_CMD_GET_NEW_PIN: return Put(reply, FieldId::NewPin, payload.pin.pin);
        case UI_CMD_CHANGE_PIN:
            Put(reply, FieldId::Pin, payload.changePin.oldPin);
            return Put(reply, FieldId::NewPin, payload.changePin.newPin);
        case UI_CMD_UNBLOCK_PIN:
            Put(reply, FieldId::Pin, payload.unblock.adminPin);
            return Put(reply, FieldId::NewPin, payload.unblock.newPin);
        case UI_CMD_REMOTE_UNBLOCK:
            payload.remoteUnblock.dataLen =
                Size32(ByteWriter(payload.remoteUnblock.data).Put(reply.entries.at(FieldId::UnblockCode)).Written());
            return Put(reply, FieldId::NewPin, payload.remoteUnblock.newPin);
        case UI_CMD_CHANGE_LABEL:
            Put(reply, FieldId::Label, payload.label.label);
            return Put(reply, FieldId::Pin, payload.label.pin);
        case UI_CMD_SELECT_TOKEN:
            // Splits the list again and copies the entry as the library wrote it, not the
            // translated text that was on the screen.
            KvStrCpyA(payload.tokens.chosen, sizeof(payload.tokens.chosen),
                      std::string(EntriesOf(payload.tokens).at(reply.choice)).c_str());
            return;
        case UI_CMD_PROMPT: payload.prompt.answer = form.acceptMeans; return;
        default: return;
    }
}
