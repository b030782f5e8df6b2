/*
 * Turns a fuzz input into edits of the messages that a scenario passes through a Spoiler. The
 * first byte picks the scenario, and the rest is a list of edits, each with a message number, an
 * offset and new bytes. Message and Memory apply the edits for the current number and then move on
 * to the next, so a scenario must make these calls in a repeatable order. An honest run records
 * the real bytes as seeds in the same format. Meanwhile libcrypto draws from a generator that is
 * shared by the process and restarted for each message.
 */
#include "tests/fuzz/spoiler.h"

#include <openssl/rand.h>

#include <random>
#include <string>

#include "common/byte_cursor.h"

namespace {

// One byte for the message, two for the offset and two for the length.
constexpr size_t kEditHeaderSize = 5;
constexpr size_t kPieceSize = 32;

std::minstd_rand generator;

// All seeds of a scenario take the same path through the library, so libFuzzer would keep just one. It takes these
// counters for coverage too, and each seed sets its own.
[[gnu::used, gnu::section("__libfuzzer_extra_counters")]] std::array<u8, 1 << 14> seedMarks;

int Draw(u8* out, int count) {
    std::generate_n(out, count, [] { return static_cast<u8>(generator() >> 8); });
    return 1;
}

}  // namespace

Spoiler::Spoiler(size_t scenario, ByteSpan edits, std::vector<Bytes>* seeds) : scenario_(scenario), seeds_(seeds) {
    for (ByteReader reader(edits); reader.Remaining() >= kEditHeaderSize;) {
        const size_t message = reader.U8();
        const size_t offset = reader.U16Be();
        const size_t length = reader.U16Be();
        // A length beyond the input is cut to what is left, so the 0xFFFF in recorded seeds means
        // all the rest.
        edits_.push_back({message, offset, reader.Take(std::min(length, reader.Remaining()))});
    }
    // Static, since libcrypto keeps the pointer.
    static const RAND_METHOD kRepeatable = {.bytes = Draw};
    RAND_set_rand_method(&kRepeatable);
    generator.seed();
}

Spoiler::~Spoiler() {
    RAND_set_rand_method(RAND_OpenSSL());
}

void Spoiler::Message(Bytes& message) {
    NoteRealBytes(0, message);
    for (const Edit& edit : edits_) {
        if (edit.message != next_) continue;
        // Everything from the offset on is replaced: 3 bytes at offset 4 turn a message of 20
        // bytes into one of 7. An offset past the end fills the gap with zeros.
        message.resize(edit.offset);
        message.insert(message.end(), edit.bytes.begin(), edit.bytes.end());
    }
    Advance();
}

void Spoiler::Memory(MutableByteSpan memory) {
    // An edit's offset has 16 bits, so seeds come only from the part it can reach.
    for (ByteReader reader(memory.first(std::min<size_t>(memory.size(), UINT16_MAX))); !reader.Done();) {
        const size_t offset = reader.Position();
        const ByteSpan piece = reader.Take(std::min(kPieceSize, reader.Remaining()));
        const bool uniform = std::equal(piece.begin() + 1, piece.end(), piece.begin());
        if (!uniform) NoteRealBytes(offset, piece);
    }
    for (const Edit& edit : edits_) {
        // Unlike in Message the size is fixed: edits past the end are skipped, and longer ones are
        // cut.
        if (edit.message != next_ || edit.offset >= memory.size()) continue;
        const MutableByteSpan room = memory.subspan(edit.offset);
        std::copy_n(edit.bytes.begin(), std::min(edit.bytes.size(), room.size()), room.begin());
    }
    Advance();
}

void Spoiler::NoteRealBytes(size_t offset, ByteSpan bytes) const {
    // True when the input is a seed, or has the shape of one: a single edit that covers just these
    // bytes.
    if (edits_.size() == 1 && edits_[0].message == next_ && edits_[0].offset == offset &&
        edits_[0].bytes.size() == bytes.size()) {
        const std::array<size_t, 3> place = {scenario_, next_, offset};
        seedMarks[std::hash<std::string_view>()(AsText(BytesOf(place))) % seedMarks.size()] = 1;
    }
    // An edit has one byte for the message number, so later messages cannot be named.
    if (!seeds_ || next_ > UINT8_MAX) return;
    Bytes seed(1 + kEditHeaderSize + bytes.size());
    ByteWriter(seed).U8(scenario_).U8(next_).U16Be(offset).U16Be(UINT16_MAX).Put(bytes);
    seeds_->push_back(std::move(seed));
}

// How much libcrypto draws for blinding varies, so each message starts the generator anew.
void Spoiler::Advance() {
    generator.seed(static_cast<u32>(++next_) * 0x9E3779B1);
}

bool RunScenario(PlayScenario play, size_t scenarios, ByteSpan input) {
    ByteReader reader(input);
    const size_t scenario = reader.U8() % scenarios;
    Spoiler spoiler(scenario, reader.Rest());
    return play(scenario, spoiler);
}

std::vector<Bytes> RecordScenarios(PlayScenario play, size_t scenarios) {
    std::vector<Bytes> seeds;
    // Without edits every call must succeed, so a scenario that has stopped working ends here and
    // yields no seeds.
    for (size_t scenario = 0; scenario < scenarios; ++scenario) {
        Spoiler spoiler(scenario, {}, &seeds);
        Insist(play(scenario, spoiler), ("honest scenario " + std::to_string(scenario) + " succeeds").c_str());
    }
    return seeds;
}
