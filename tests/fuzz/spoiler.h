// For the targets that are conversations. One of a few honest scenarios is played, and the input edits what the other
// side says in it, so that the fuzzer starts from behind every handshake and checksum.
//
// An input is the number of the scenario, and then edits: the number of a message (a byte), an offset and a length
// (16 bits each, big-endian) and that many bytes, or all that are left.
#pragma once

#include "common/guard.h"
#include "tests/fuzz/target.h"

class Spoiler : NonCopyable {
public:
    // While it lives, libcrypto draws the same random bytes in every run, so that a recorded message fits a later run.
    // `seeds` gets inputs that change nothing: one for each message, or for each piece of a memory that is in use.
    Spoiler(size_t scenario, ByteSpan edits, std::vector<Bytes>* seeds = nullptr);
    ~Spoiler();

    // The next message. An edit replaces it from its offset on, and so also sets its length.
    void Message(Bytes& message);
    // The next message is a record or a memory, in which an edit overwrites.
    void Memory(MutableByteSpan memory);

private:
    struct Edit {
        size_t message;
        size_t offset;
        ByteSpan bytes;
    };

    void NoteRealBytes(size_t offset, ByteSpan bytes) const;
    void Advance();

    std::vector<Edit> edits_;
    size_t next_ = 0;
    size_t scenario_;
    std::vector<Bytes>* seeds_;
};

// Whether everything in the scenario succeeded.
using PlayScenario = bool (*)(size_t scenario, Spoiler& spoiler);

bool RunScenario(PlayScenario play, size_t scenarios, ByteSpan input);
std::vector<Bytes> RecordScenarios(PlayScenario play, size_t scenarios);

template <PlayScenario Play, size_t Scenarios>
constexpr FuzzTarget Conversation(std::string_view name) {
    return {name, [](ByteSpan input) { return RunScenario(Play, Scenarios, input); },
            [] { return RecordScenarios(Play, Scenarios); }};
}
