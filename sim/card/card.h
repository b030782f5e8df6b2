// The card inside a simulated key: a command goes in, its answer comes out. It knows nothing of USB, and shares no code
// with the library. docs/simulator.md lists its commands and status words.
//
// Waiting for the user. Transmit never blocks. A command that needs the button is answered at once with its 90xx status
// (inside the secure answer, if it came wrapped), and a confirmation is then open. The host's poll pseudo-command
// (FF FF FF FF and a time-out) never reaches a real card: HID and mass storage only read, PC/SC sends GET RESPONSE.
// A framing that is read while ConfirmationOpen() calls Poll(), and shows "busy" while that gives nothing. The outcome
// (the real answer, 6FF8 refused or 6FF9 timed out) is wrapped for the session that sent the command and closes the
// confirmation. So does the abort command, or any other command, and the waiting command is then never carried out.
//
// Every method may be called from any thread. Callbacks run on the caller's thread with the card's lock held, and may
// call the card, except for Transmit, Poll and AwaitQuestion.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sim/card/bytes.h"
#include "sim/card/options.h"

namespace sim {

// The references by which the card knows its credentials.
enum class Pin : uint8_t { User = 1, Transport = 2, Administrator = 3, Device = 4 };

// The card's files. Key slot s is the pair kPublicKeyFile + s and kPrivateKeyFile + s.
constexpr uint16_t kMainFile = 0x5B2F;  // header, bitmaps, FAT and zone 1
constexpr uint16_t kZone2File = 0x1000;
constexpr uint16_t kKeyAreaFile = 0x5555;
constexpr uint16_t kPublicKeyFile = 0x8000;
constexpr uint16_t kPrivateKeyFile = 0x9000;
constexpr unsigned kKeySlots = 16;
constexpr unsigned kPinTries = 6;

// A command as the card executed it: out of its envelopes and unwrapped. Negotiations count; polls and fetches do not.
struct Exchange {
    ByteView command;
    ByteView answer;  // data and status word, before wrapping
    bool secure;
};

class Card {
public:
    using TraceCallback = std::function<void(const Exchange&)>;
    using ScreenCallback = std::function<void(const std::string& text)>;
    using Spoiler = std::function<void(Bytes& answer)>;

    explicit Card(CardOptions options = {});
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    // ---- What a framing needs ----

    // One APDU; the answer is its data followed by SW1 SW2. For callers without a framing the poll pseudo-command is
    // taken here too: it gives what Poll() gives, and a bare 90F0 in place of nothing.
    Bytes Transmit(ByteView command);
    bool ConfirmationOpen() const;
    // The outcome of the open confirmation, in the form of Transmit's answers; nothing while the user has not decided
    // within `patience`. With no confirmation open the answer is 6985.
    std::optional<Bytes> Poll(std::chrono::milliseconds patience = {});
    // Forgets sessions, verified PINs, the selected file and every operation under way. The contents stay.
    void PowerCycle();
    // PowerCycle, and the answer to reset.
    Bytes Reset();

    // ---- The user ----

    void SetButton(Button button);  // how later questions are answered
    bool Press(Button button);      // answers the question on the screen; false if there is none
    bool Asking() const;            // a question is on the screen and not yet answered
    bool AwaitQuestion(std::chrono::milliseconds patience) const;
    // The last question, in UTF-8. For a transaction: a line for each label and value, the two joined as they stand,
    // each line ended by '\n', read from the bytes being signed in the character set that the host selected.
    std::string Screen() const;
    unsigned QuestionCount() const;
    void OnScreen(ScreenCallback callback);

    // ---- Watching ----

    void OnTrace(TraceCallback callback);
    CardOptions Options() const;
    Bytes ChipSerial() const;         // 8 bytes
    std::string TokenSerial() const;  // 12 characters
    unsigned TriesLeft(Pin pin) const;
    bool Verified(Pin pin) const;
    bool IsUserPin(const std::string& pin) const;  // costs no try
    Bytes File(uint16_t id) const;                 // any file, private keys too; empty if there is no such file
    bool HasPrivateKey(unsigned slot) const;
    Bytes AgreedKey() const;  // the result of the last SM2 key agreement
    size_t SessionCount() const;

    // ---- Meddling ----

    // Changes the key's ways. What only a new key is made from (serial, formatted, userPin) has no effect here.
    void SetOptions(CardOptions options);
    void SetUserPin(const std::string& pin);  // as if its owner had changed it elsewhere
    void ForgetSessions();
    // Overwrites bytes of a file. Throws std::out_of_range if they are not inside it.
    void WriteFile(uint16_t id, size_t offset, ByteView bytes);
    // Lets `spoiler` change one answer (data and status word) after its command was executed and before it is wrapped:
    // the next one for nth = 1. Answers are counted as in the trace, plus the outcomes of confirmations.
    void SpoilAnswer(unsigned nth, Spoiler spoiler);
    // The same for every answer, until an empty function is given.
    void FilterAnswers(std::function<void(ByteView command, Bytes& answer)> filter);

    // ---- Contents ----

    // All that outlives a power cycle: files, keys, PINs, settings, and the serial, to which the PINs are bound.
    Bytes Save() const;
    // Makes this card a copy of the saved one, just plugged in. False, with nothing changed, for other bytes.
    bool Load(ByteView saved);

private:
    class Chip;
    std::unique_ptr<Chip> chip_;
};

}  // namespace sim
