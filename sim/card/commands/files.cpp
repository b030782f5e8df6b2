// Selecting, reading, writing and erasing the card's files.
#include <algorithm>

#include "sim/card/commands/commands.h"

namespace sim::chip {
namespace {

std::span<uint8_t> SelectedRange(State& state, size_t offset, size_t count) {
    Require(state.memory.selectedFile != 0, Sw::OutOfOrder);
    Bytes& file = state.contents.File(state.memory.selectedFile);
    Require(offset + count <= file.size(), Sw::OutsideFile);
    return std::span(file).subspan(offset, count);
}

void Erase(std::span<uint8_t> bytes) {
    std::ranges::fill(bytes, uint8_t{0});
}

}  // namespace

Reply Select(State& state, const Apdu& apdu) {
    apdu.RequireP1P2(0);
    Reader reader(apdu.data);
    const uint16_t id = reader.U16();
    reader.End();
    Require(state.contents.files.contains(id), Sw::NoSuchFile);
    state.memory.selectedFile = id;
    return {};
}

Reply ReadBinary(State& state, const Apdu& apdu) {
    apdu.RequireNoData();
    Require(apdu.expected != 0 && apdu.expected <= state.options.maxResponse, Sw::WrongLength);
    Require(state.memory.selectedFile < kPrivateKeyFile, Sw::NotVerified);
    return Copy(SelectedRange(state, apdu.P1P2(), apdu.expected));
}

Reply UpdateBinary(State& state, const Apdu& apdu) {
    Require(!apdu.data.empty() && apdu.data.size() <= state.options.maxCommand, Sw::WrongLength);
    const std::span<uint8_t> range = SelectedRange(state, apdu.P1P2(), apdu.data.size());
    const uint16_t file = state.memory.selectedFile;
    const bool privateKey = file >= kPrivateKeyFile;
    if (privateKey) state.RequireUser();
    std::ranges::copy(apdu.data, range.begin());
    // A key written by hand does not inherit the modes of the slot's last key.
    if (privateKey) state.contents.signModes.at(SlotOf(file, kPrivateKeyFile)) = 0;
    return {};
}

Reply Release(State& state, const Apdu& apdu) {
    apdu.RequireP1P2(0);
    Reader reader(apdu.data);
    const uint16_t publicFile = reader.U16();
    const uint16_t privateFile = reader.U16();
    std::vector<std::span<uint8_t>> ranges;
    const bool pair = publicFile != 0 || privateFile != 0;
    if (pair) {
        const unsigned slot = SlotOfPair(publicFile, privateFile);
        ranges = {state.contents.File(publicFile), state.contents.File(privateFile),
                  std::span(state.contents.signModes).subspan(slot, 1)};
    }
    while (!reader.AtEnd()) {
        Require(state.memory.selectedFile == kKeyAreaFile, Sw::OutOfOrder);
        const size_t offset = reader.U16();
        ranges.push_back(SelectedRange(state, offset, reader.U16()));
    }
    if (pair) state.RequireUser();
    return AskIf(state.options.confirmKeyRelease, Sw::AskRelease, "Delete the key or certificate?", [ranges] {
        std::ranges::for_each(ranges, Erase);
        return Bytes{};
    });
}

}  // namespace sim::chip
