// A USB key: a card in a housing that can be plugged and pulled, with the faults that a test asks for.
// A framing (hid.h, pcsc.h, mass_storage.h, drivers.h) is put in front of it. Any thread may call any method.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "sim/card/card.h"
#include "sim/usb/io.h"

namespace sim {

// The habits in which the USB side of real keys differs.
struct KeyWays {
    // Says "busy" this often before each answer (HID, PC/SC, class-1 mass storage).
    unsigned busyFrames = 0;
    // Says "busy" to every read, and 90F0 where it cannot, until this is cleared: a hung key.
    bool busyForEver = false;
    // The pause that a busy frame asks for, where it can: kind 2 counts seconds, kind 3 steps of 5 ms.
    uint8_t busyHintKind = 3;
    uint8_t busyHintValue = 2;

    // Feature reports only.
    // Larger reports are refused in both directions, and an answer that does not fit is continued with 61xx.
    // Real keys end at 0x33, 0x2F, 0x2E or 0x22; the default carries the 4112 bytes of the largest frame.
    uint8_t largestReportId = 0x36;
    uint32_t unknownReportError = kErrorInvalidParameter;  // or kErrorCrc
    unsigned notReadyFrames = 0;                           // status 00 with value 86, this often before each answer
    bool wantsFetch = false;  // announces each answer with status C0, and holds it until GET RESPONSE
    bool hidSessions = true;  // knows the HID-level secure session

    // Chunked reports only: asks this often for each request to be sent again.
    unsigned resendRequests = 0;
};

class Key {
public:
    using Spoiler = std::function<void(Bytes&)>;
    using Responder = std::function<Bytes(ByteView command)>;

    // The key starts plugged in.
    explicit Key(const CardOptions& card = {}, const KeyWays& ways = {});

    Card& card() { return card_; }
    uint32_t deviceId() const;  // the card's USB vendor id << 16 | product id
    // Whoever changes the ways while another thread talks to the key holds Lock().
    KeyWays& ways() { return ways_; }
    [[nodiscard]] std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(mutex_); }

    void Plug();
    // The card loses power, and every open handle stays dead even when the key comes back.
    void Pull();
    // The card loses power, as it does while the machine sleeps; open handles survive.
    void LosePower();
    bool plugged() const;
    // Called under Lock() after each Plug and Pull, with what Open() now gives.
    void OnPlugChange(std::function<void(Handle)> callback);

    // A handle for the framings; 0 while the key is pulled. It needs no closing.
    Handle Open() const;
    bool IsAlive(Handle handle) const;

    // The commands that have reached the key, as they travelled. Waiting for an answer is no command.
    size_t commandCount() const;
    Bytes lastCommand() const;

    // Faults that strike once. `nth` counts from now: 1 is the next command.
    void PullAtCommand(size_t nth);                 // before the card sees it
    void PullAfterCommand(size_t nth);              // after the card has executed it, before the answer is read
    void LoseAnswer(size_t nth);                    // it is executed, but reads time out until the next command
    void SpoilAnswer(size_t nth, Spoiler spoiler);  // changes data || SW before it is framed
    // The next `count` transfers in that direction fail with this Windows or PC/SC error and have no effect.
    void FailWrites(unsigned count, uint32_t error);
    void FailReads(unsigned count, uint32_t error);

    // Faults that last until they are set to nullptr.
    // Changes or replaces each report, block or answer on its way to the host, framing included. It also runs, on
    // an empty frame, when there is nothing to read, so it can go on for ever. The host's buffer cuts the result.
    void SpoilFrames(Spoiler spoiler);
    // Answers (data || SW) in place of the card.
    void Impersonate(Responder responder);

    // The rest is for the framings, which hold Lock() around each transfer.

    struct Reply {
        enum class State { Ready, Busy, Silent };
        State state = State::Silent;
        Bytes answer;  // data || SW when ready
    };

    void Submit(ByteView command);
    // Takes the answer to the last command or, after that, the outcome of the wait for the user.
    // An answer of more than `capacity` bytes ends in 61xx, and GET RESPONSE gives the rest.
    Reply Collect(size_t capacity = SIZE_MAX);
    // The same for a framing that cannot say "busy": 90F0 while the user has not decided, empty when it is lost.
    Bytes Await(size_t capacity = SIZE_MAX);
    // Submit and Await, for a framing that has no read of its own. The poll command is no command, and gets 6E00.
    Bytes Exchange(ByteView command, size_t capacity = SIZE_MAX);
    // Also what the key sends when it is read without a command.
    const Bytes& answerToReset() const { return answerToReset_; }
    void ResetCard();
    // Whether the last answer ended in 61xx.
    bool hasMoreData() const { return hasMoreData_; }
    // Changes whenever the key loses power; a framing then forgets what it held.
    uint32_t powerCycles() const { return powerCycles_; }

    // The error with which a transfer fails before it begins, or 0.
    uint32_t BeginWrite(Handle handle);
    uint32_t BeginRead(Handle handle);
    // Hands a frame to the host. An empty one is a read that times out, unless a spoiler fills it.
    IoResult Deliver(Bytes frame, OutBuffer buffer) const;

private:
    struct Fault {
        bool pullBefore = false;
        bool pullAfter = false;
        bool lose = false;
        Spoiler spoiler;
    };
    struct TransferFault {
        unsigned count = 0;
        uint32_t error = kSuccess;
    };

    uint32_t BeginTransfer(Handle handle, TransferFault& fault) const;
    Bytes Execute(ByteView command);
    void DropAnswer();
    Bytes Cut(Bytes answer, size_t capacity);

    mutable std::recursive_mutex mutex_;
    Card card_;
    KeyWays ways_;
    Bytes answerToReset_;
    bool plugged_ = true;
    Handle insertion_ = 1;
    uint32_t powerCycles_ = 0;
    std::function<void(Handle)> onPlugChange_;

    size_t commandCount_ = 0;
    Bytes lastCommand_;
    std::optional<Bytes> answer_;
    unsigned busyLeft_ = 0;
    bool answerLost_ = false;
    bool hasMoreData_ = false;
    Bytes rest_;                    // of an answer that was cut, with its status word
    size_t pieceLimit_ = SIZE_MAX;  // what GET RESPONSE asked of it

    std::map<size_t, Fault> faults_;  // by command number
    TransferFault writeFault_;
    TransferFault readFault_;
    Spoiler frameSpoiler_;
    Responder responder_;
};

// What a framing keeps for a later read. It is gone once the key has lost power.
class HeldAnswer {
public:
    explicit HeldAnswer(const Key& key) : key_(key) {}

    void Put(Bytes bytes);
    Bytes Take();

private:
    const Key& key_;
    Bytes bytes_;
    uint32_t powerCycles_ = 0;
};

}  // namespace sim
