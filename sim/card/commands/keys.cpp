// Making key pairs, and questions about them.
#include <algorithm>

#include "sim/card/commands/commands.h"

namespace sim::chip {
namespace {

constexpr size_t kNoModulus = 0;  // an SM2 pair

size_t ModulusSize(uint8_t sizeCode) {
    switch (sizeCode) {
        case 0x01: return kNoModulus;
        case 0x10: return 1024 / 8;
        case 0x30: return 2048 / 8;
        case 0x38: return 4096 / 8;
        default: throw Refusal{Sw::WrongParameters};
    }
}

bool IsOnCard(const Contents& contents, ByteView publicKey) {
    return std::ranges::any_of(contents.files, [&](const auto& file) {
        return Equal(ByteView(file.second).first(publicKey.size()), publicKey);
    });
}

KeyPair NewPair(State& state, size_t modulusSize) {
    if (modulusSize == kNoModulus) return Sm2Key::Generate();
    // Contents that were loaded may hold pairs which an earlier card drew from the stock.
    for (;;) {
        KeyPair pair = state.stock.Draw(modulusSize);
        if (!IsOnCard(state.contents, EncodePublicKey(pair))) return pair;
    }
}

Bytes ExportPublicKey(State& state, uint16_t file, bool last) {
    Require(state.memory.exportingPublicKeys, Sw::OutOfOrder);
    state.memory.exportingPublicKeys = !last;
    return Ecb(Cipher::Sm4, Direction::Encrypt, state.contents.protectKey,
               PadWithMark(state.PublicKey(file), BlockSize(Cipher::Sm4)));
}

Bytes CheckPair(State& state, ByteView data) {
    Reader reader(data);
    const uint16_t privateFile = reader.U16();
    const uint16_t publicFile = reader.U16();
    reader.End();
    SlotOf(privateFile, kPrivateKeyFile);
    Require(Equal(EncodePublicKey(DecodePrivateKey(state.contents.File(privateFile))), state.PublicKey(publicFile)));
    return {};
}

uint16_t OnlyFile(const Apdu& apdu) {
    Require(apdu.data.size() == 2, Sw::WrongLength);
    return Reader(apdu.data).U16();
}

}  // namespace

Reply GenerateKeyPair(State& state, const Apdu& apdu) {
    constexpr uint8_t kStored = 0;
    constexpr uint8_t kTemporary = 3;
    const size_t modulusSize = ModulusSize(apdu.p2);
    if (apdu.p1 == kTemporary) {
        apdu.RequireNoData();
        state.RequireUser();
        const KeyPair& pair = state.memory.temporaryPair.emplace(NewPair(state, modulusSize));
        return Join({EncodePublicKey(pair), EncodePrivateKey(pair)});
    }
    Require(apdu.p1 == kStored, Sw::WrongParameters);
    Reader reader(apdu.data);
    const uint16_t publicFile = reader.U16();
    const unsigned slot = SlotOfPair(publicFile, reader.U16());
    const auto signModes = static_cast<uint8_t>(state.options.keyOptionWord ? reader.U16() : 0);
    reader.End();
    state.RequireUser();
    return AskIf(state.options.confirmKeyGeneration, Sw::AskGenerate, "Generate a key pair?", [=, &state] {
        const KeyPair pair = NewPair(state, modulusSize);
        state.StorePair(slot, pair, signModes);
        return EncodePublicKey(pair);
    });
}

Reply KeyInformation(State& state, const Apdu& apdu) {
    enum : uint16_t {
        kStartExport = 0x0000,
        kExport = 0x0100,
        kExportLast = 0x0200,
        kSignModes = 0x0300,
        kCheckPair = 0x0400,
    };
    switch (apdu.P1P2()) {
        case kStartExport: state.memory.exportingPublicKeys = true; return {};
        case kExport: return ExportPublicKey(state, OnlyFile(apdu), false);
        case kExportLast: return ExportPublicKey(state, OnlyFile(apdu), true);
        case kSignModes:
            Require(state.options.keyOptionWord, Sw::NotSupported);
            return Bytes{state.SignModes(SlotOf(OnlyFile(apdu), kPublicKeyFile)), 0};
        case kCheckPair: return CheckPair(state, apdu.data);
        default: throw Refusal{Sw::WrongParameters};
    }
}

}  // namespace sim::chip
