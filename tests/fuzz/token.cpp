// The Slot API and the driver methods against a hostile card: its answers, its files, and their shared image.
#include <map>

#include "device/device_manager.h"
#include "tests/fuzz/errands.h"
#include "tests/fuzz/spoiler.h"
#include "tests/support/bytes.h"
#include "token/fs/fs_context.h"

// The linker leads the token core's calls of DevMgrTransmit to Intercept.
decltype(DevMgrTransmit) RealTransmit asm("__real_" KV_TRANSMIT_SYMBOL);
decltype(DevMgrTransmit) Intercept asm("__wrap_" KV_TRANSMIT_SYMBOL);

namespace {

std::function<Bytes(u32 channel, ByteSpan command)> interceptor;

// While it lives, a function gives data and status word in place of the device layer.
struct Interception : NonCopyable {
    explicit Interception(decltype(interceptor) answer) { interceptor = std::move(answer); }
    ~Interception() { interceptor = nullptr; }
};

Bytes AskKey(u32 channel, ByteSpan command) {
    Bytes answer(kDevMaxAnswer);
    u32 length = 0;
    const u32 result = RealTransmit(kSlot, channel, command.data(), Size32(command), answer.data(), &length);
    answer.resize(length + sizeof(u16));
    StoreBe<u16>(&answer[length], result == 0 ? kSwSuccess : static_cast<u16>(result));
    return answer;
}

struct Exchange {
    Bytes command;
    Bytes answer;
};

// What passes in an errand, as it goes into and comes out of the secure channel. Playing that back in place of the key
// leaves all the time to the library.
const std::vector<Exchange>& Recording(size_t errand) {
    static std::map<size_t, std::vector<Exchange>> recordings;
    std::vector<Exchange>& exchanges = recordings[errand];
    if (!exchanges.empty()) return exchanges;
    const UsedKey key;
    const Interception interception([&](u32 channel, ByteSpan command) {
        return exchanges.emplace_back(Exchange{Join({command}), AskKey(channel, command)}).answer;
    });
    key.RunErrand(errand);
    return exchanges;
}

bool PlayAnswers(size_t errand, Spoiler& spoiler) {
    const std::vector<Exchange>& recorded = Recording(errand);
    const UsedKey key;
    size_t next = 0;
    const Interception interception([&](u32 /*channel*/, ByteSpan /*command*/) {
        Bytes answer = next < recorded.size() ? recorded[next++].answer : Hex("6F00");
        spoiler.Message(answer);
        return answer;
    });
    return key.RunErrand(errand);
}

// Reads and writes copies of the card's files, and answers other commands as the card once answered their like.
class QuickCard {
public:
    QuickCard(const sim::Card& card, const std::vector<Exchange>& recorded) : card_(card), recorded_(recorded) {}

    Bytes& File(u16 id) {
        if (!files_.contains(id)) files_[id] = card_.File(id);
        return files_[id];
    }

    Bytes Answer(ByteSpan command) {
        ByteReader reader(command);
        const u16 instruction = reader.U16Be();
        const u16 offset = reader.U16Be();
        const u8 shortLength = reader.U8();
        if (instruction == kSelect) selected_ = reader.U16Be();
        Bytes& file = File(selected_);
        if ((instruction != kRead && instruction != kUpdate) || file.empty()) return AnswerAsRecorded(command);

        const size_t length = shortLength != 0 ? shortLength : reader.U16Be();
        if (!RangeFits(offset, length, file.size())) return Hex("6B00");
        const MutableByteSpan piece = MutableByteSpan(file).subspan(offset, length);
        if (instruction == kRead) return Join({piece, Hex("9000")});
        reader.Read(piece);
        return Hex("9000");
    }

private:
    static constexpr u16 kSelect = 0x00A4;
    static constexpr u16 kRead = 0x80B0;
    static constexpr u16 kUpdate = 0x80D6;

    // The answer to the command that begins most like this one.
    [[nodiscard]] Bytes AnswerAsRecorded(ByteSpan command) const {
        const auto likeness = [&](const Exchange& exchange) {
            return std::ranges::mismatch(command, exchange.command).in1 - command.begin();
        };
        return std::ranges::max_element(recorded_, {}, likeness)->answer;
    }

    const sim::Card& card_;
    const std::vector<Exchange>& recorded_;
    std::map<u16, Bytes> files_;
    u16 selected_ = 0;
};

bool PlayFiles(size_t errand, Spoiler& spoiler) {
    const std::vector<Exchange>& recorded = Recording(errand);
    const UsedKey key;
    QuickCard card(key.card(), recorded);
    const Interception interception([&](u32 /*channel*/, ByteSpan command) { return card.Answer(command); });
    for (const u16 id : {sim::kMainFile, sim::kZone2File, sim::kKeyAreaFile}) spoiler.Memory(card.File(id));
    return key.RunErrand(errand);
}

// Another process writes to the image while this one has the token open.
bool PlayImage(size_t errand, Spoiler& spoiler) {
    const std::vector<Exchange>& recorded = Recording(errand);
    const UsedKey key;
    QuickCard card(key.card(), recorded);
    const Interception interception([&](u32 /*channel*/, ByteSpan command) { return card.Answer(command); });
    return key.RunErrand(errand, [&] {
        TokenFsContext* fs = nullptr;
        Insist(TokPeekFsContext(kSlot, &fs) == 0, "the token has an image");
        spoiler.Memory({reinterpret_cast<u8*>(fs->image), fs->imageSize});
    });
}

}  // namespace

u32 Intercept(u32 slot, u32 channel, const u8* cmd, u32 cmdLen, u8* resp, u32* respLen) {
    if (!interceptor) return RealTransmit(slot, channel, cmd, cmdLen, resp, respLen);
    const Bytes answer = interceptor(channel, {cmd, cmdLen});
    if (respLen) *respLen = 0;
    if (answer.size() < sizeof(u16) || answer.size() > kDevMaxAnswer + sizeof(u16)) return DEV_E_BAD_FRAME;
    ByteReader reader(answer);
    const ByteSpan data = reader.Take(answer.size() - sizeof(u16));
    if (resp) std::ranges::copy(data, resp);
    if (respLen) *respLen = Size32(data);
    return CardStatus(reader.U16Be());
}

extern const FuzzTarget kCardAnswersTarget = Conversation<PlayAnswers, kErrands>("card_answers");
extern const FuzzTarget kCardFilesTarget = Conversation<PlayFiles, kStorageErrands>("card_files");
extern const FuzzTarget kSharedImageTarget = Conversation<PlayImage, kStorageErrands>("shared_image");
