// A key with a screen answers some commands only after its user has pressed a button. It says so with a status word;
// the computer then shows a notice and polls the key for the real answer. The caller holds the key throughout.
#pragma once

#include <initializer_list>

#include "common/guard.h"
#include "common/types.h"
#include "token/card/status.h"
#include "ui/records.h"

// The notice of one command, closed when the scope ends:
//
//     Confirmation confirmation(slot, UI_OP_GENERATE_KEY, app);
//     KV_TRY(confirmation.Open());
//     return confirmation.Finish(CosGenKeyPair(...), {Sw::ConfirmKeyGeneration});
class Confirmation : NonCopyable {
public:
    // `operation` also picks the time-out. `value` and `text` are shown with the notice.
    Confirmation(u32 slot, UIConfirmOperation operation, u32 app = 0, u32 value = 0, std::string_view text = {});
    ~Confirmation();

    // Gathers the time-out and the dialog's parameters. That takes commands, which a waiting key would not serve: so
    // this, or Open, comes before the command.
    [[nodiscard]] u32 Prepare();
    // Prepares, and readies the notice without showing it. SLOT_E_UI_FAILED when the UI server cannot be had.
    [[nodiscard]] u32 Open();
    // After this, Wait opens a new notice.
    void Close();

    void SetOperation(UIConfirmOperation operation) { operation_ = operation; }
    void SetValue(u32 value) { value_ = value; }

    // The key has asked: shows the notice, opening it if need be, and waits for the command's real answer.
    // *respLen is the room at `resp` on entry.
    [[nodiscard]] u32 Wait(u8* resp = nullptr, u32* respLen = nullptr);

    // The command's final result: waits when `result` is one of the statuses with which the key asks. A refusal is
    // SLOT_E_CANCELLED.
    [[nodiscard]] u32 Finish(u32 result, std::initializer_list<Sw> asking, u8* resp = nullptr, u32* respLen = nullptr);
    // After a failed Finish: whether the key's own answer shows that it did not run the command, because its user
    // refused or let its time pass, or because it refused the command at once. Any other failure, a cancel in the
    // notice included, may have come when the key had begun.
    [[nodiscard]] bool KeyLeftItUndone() const { return leftUndone_; }

private:
    struct Notice;

    u32 slot_;
    UIConfirmOperation operation_;
    u32 app_;
    u32 value_;
    std::string_view text_;
    std::unique_ptr<Notice> notice_;
    bool leftUndone_ = false;
};

// Whether the key's answer refuses a command that it has not run. By ISO/IEC 7816-4 a checking error, 67xx to 6Fxx,
// leaves the card's memory as it was: 6FF8 and 6FF9 among them, and a secure command refused in plain for its session.
// An execution error, 65xx, or no answer at all may come after the key has begun to write, and so may a secure answer
// that was not sealed for the command, which shares its code with the key's own 6FFB. The standard gives 64xx as
// leaving memory unchanged too, but a key that failed in the middle of a generation is not trusted to have kept to it:
// the old key is then said to be perhaps lost rather than shown where it may not be.
constexpr bool KeyRefusedItUnrun(u32 result) {
    return result >= CardStatus(u16{0x6700}) && result <= CardStatus(u16{0x6FFF}) && result != DEV_E_SM_BAD_PADDING;
}

// For a refusal that the key gives as its first answer.
constexpr u32 RefusalAsCancel(u32 result) {
    return result == CardStatus(Sw::Refused) ? SLOT_E_CANCELLED : result;
}

enum class KeyState : u32 { None, Waiting, TimedOut, Finished, Refused };

// Waits up to 1.3 s for the key's answer. A wrong PIN typed on the key is Finished, with its status as the result.
u32 CosPollKeyState(u32 slot, u8* resp, u32* respLen, KeyState* state);

// One wait for the key's user. It ends, whatever the key answers, within TokConfirmationLimitMs of the key's asking
// or of its last restart; on expiry the key is told to stop, and the result is SLOT_E_KEY_TIMEOUT.
struct KeyWait {
    KeyWait(u32 timeoutSec, u8* answer);
    // Gives the user the time-out again, a few times at most.
    bool Restart();

    u8* resp;  // for the command's real answer
    u32 seconds;
    u64 deadlineMs;  // on the computer's clock
    u32 restartsLeft;
    KeyState lastState = KeyState::None;  // what the key said in its last answer to a poll
};

// How long the computer waits for a key whose operation has `seconds` of time-out (0 for none), and how long at most
// when the key restarts the countdown as often as it may.
u64 TokConfirmationLimitMs(u32 seconds);
u64 TokConfirmationWorstCaseMs(u32 seconds);

// The callbacks of the UI client's wait, which run on its worker thread. `data` is the KeyWait; *again is 1 while the
// key is still waiting. A poll comes back no sooner than 100 ms after it began.
u32 KV_API TokPollKeyConfirmation(u32 slot, UICommandRecord* record, void* data, u32* respLen, u32* again);
u32 KV_API TokAbortKeyOperation(u32 slot);

// The wait without a notice.
u32 TokWaitKeyConfirmation(u32 slot, KeyWait& wait, u32* respLen);
// The wait under the notice `record`, or without one when the UI is off. `ended`, if given, gets what the key said in
// its last answer to a poll.
u32 UiRunConfirmSession(UICommandRecord* record, u32 slot, u32 timeoutSec, u8* resp, u32* respLen,
                        KeyState* ended = nullptr);
