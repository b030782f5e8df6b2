/*
 * Puts one lock around the simulated chip, so that a framing, a user's button and a watching test
 * can work on the same card from different threads. Commands, polls and presses are handed to the
 * chip, while the watching and meddling methods read or change its state directly and return
 * copies that stay valid once the lock is gone. The lock has to be recursive: some methods call
 * other locking methods while they hold it, and callbacks that run under it may call the card
 * again.
 */
#include "sim/card/card.h"

#include <algorithm>
#include <stdexcept>

#include "sim/card/chip.h"

namespace sim {

Card::Card(CardOptions options) : chip_(std::make_unique<Chip>(std::move(options))) {}

// Defined here because the header only declares Chip, and unique_ptr needs the complete type to
// delete it.
Card::~Card() = default;

Bytes Card::Transmit(ByteView command) {
    const std::lock_guard lock(chip_->mutex);
    return chip_->Transmit(command);
}

bool Card::ConfirmationOpen() const {
    const std::lock_guard lock(chip_->mutex);
    return chip_->ConfirmationOpen();
}

std::optional<Bytes> Card::Poll(std::chrono::milliseconds patience) {
    std::unique_lock lock(chip_->mutex);
    // The wait gives the lock up, so another thread can press the button meanwhile. It gives up
    // one level only, which is why a callback, already holding the lock, must not come here. A
    // patience of 0 skips the wait.
    if (patience.count() > 0) chip_->changed.wait_for(lock, patience, [&] { return chip_->OutcomeReady(); });
    return chip_->Poll();
}

void Card::PowerCycle() {
    const std::lock_guard lock(chip_->mutex);
    chip_->PowerCycle();
}

Bytes Card::Reset() {
    const std::lock_guard lock(chip_->mutex);
    chip_->PowerCycle();
    // Direct convention, no interface bytes, and the chip serial as the eight historical bytes.
    return chip::Join({Bytes{0x3B, 0x08}, ChipSerial()});
}

void Card::SetButton(Button button) {
    const std::lock_guard lock(chip_->mutex);
    // Stored among the options, so Options() reports it and a later SetOptions replaces it.
    chip_->state.options.button = button;
}

bool Card::Press(Button button) {
    const std::lock_guard lock(chip_->mutex);
    return chip_->Press(button);
}

bool Card::Asking() const {
    const std::lock_guard lock(chip_->mutex);
    return chip_->Asking();
}

bool Card::AwaitQuestion(std::chrono::milliseconds patience) const {
    std::unique_lock lock(chip_->mutex);
    // False if the time runs out with no question on the screen.
    return chip_->changed.wait_for(lock, patience, [&] { return chip_->Asking(); });
}

std::string Card::Screen() const {
    const std::lock_guard lock(chip_->mutex);
    return chip_->screen;
}

unsigned Card::QuestionCount() const {
    const std::lock_guard lock(chip_->mutex);
    return chip_->questionCount;
}

void Card::OnScreen(ScreenCallback callback) {
    const std::lock_guard lock(chip_->mutex);
    chip_->onScreen = std::move(callback);
}

void Card::OnTrace(TraceCallback callback) {
    const std::lock_guard lock(chip_->mutex);
    chip_->onTrace = std::move(callback);
}

CardOptions Card::Options() const {
    const std::lock_guard lock(chip_->mutex);
    return chip_->state.options;
}

Bytes Card::ChipSerial() const {
    const std::lock_guard lock(chip_->mutex);
    return chip_->state.contents.ChipSerial();
}

std::string Card::TokenSerial() const {
    const std::lock_guard lock(chip_->mutex);
    return chip_->state.contents.TokenSerial();
}

unsigned Card::TriesLeft(Pin pin) const {
    const std::lock_guard lock(chip_->mutex);
    return chip_->state.contents.Of(pin).triesLeft;
}

bool Card::Verified(Pin pin) const {
    const std::lock_guard lock(chip_->mutex);
    return chip_->state.memory.verified.contains(pin);
}

Bytes Card::File(uint16_t id) const {
    const std::lock_guard lock(chip_->mutex);
    const auto& files = chip_->state.contents.files;
    return files.contains(id) ? files.at(id) : Bytes{};
}

bool Card::HasPrivateKey(unsigned slot) const {
    // File() takes the lock itself. Slot 3 is file 0x9003; a file that is absent or all zeros
    // counts as no key.
    const Bytes file = File(static_cast<uint16_t>(kPrivateKeyFile + slot));
    return std::ranges::any_of(file, [](uint8_t byte) { return byte != 0; });
}

Bytes Card::AgreedKey() const {
    const std::lock_guard lock(chip_->mutex);
    return chip_->state.memory.agreedKey;
}

size_t Card::SessionCount() const {
    const std::lock_guard lock(chip_->mutex);
    return chip_->state.memory.sessions.Count();
}

void Card::SetOptions(CardOptions options) {
    const std::lock_guard lock(chip_->mutex);
    // The serial stays that of the contents, since the PINs are bound to it.
    options.serial = chip_->state.contents.serial;
    chip_->state.options = std::move(options);
    chip_->state.ForgetIdentity();
}

bool Card::IsUserPin(const std::string& pin) const {
    const std::lock_guard lock(chip_->mutex);
    chip::Contents& contents = chip_->state.contents;
    // Compares derived keys without a verification, so the try counter and the login state stay as
    // they are.
    return contents.Of(Pin::User).key == contents.PinKey(pin);
}

void Card::SetUserPin(const std::string& pin) {
    const std::lock_guard lock(chip_->mutex);
    chip::Contents& contents = chip_->state.contents;
    contents.SetUserKey(contents.PinKey(pin));
    // A login made with the former PIN must not outlast it.
    chip_->state.memory.verified.erase(Pin::User);
}

void Card::ForgetSessions() {
    const std::lock_guard lock(chip_->mutex);
    // Verified PINs are kept, unlike after PowerCycle.
    chip_->state.memory.sessions = {};
}

void Card::WriteFile(uint16_t id, size_t offset, ByteView bytes) {
    const std::lock_guard lock(chip_->mutex);
    Bytes& file = chip_->state.contents.files.at(id);
    // Subtracting only after the first test keeps the size from wrapping round. In a 16-byte file,
    // 4 bytes at offset 12 fit and 5 throw. The file never grows, and an unknown id has already
    // thrown the same exception from at().
    if (offset > file.size() || bytes.size() > file.size() - offset) throw std::out_of_range("beyond the card's file");
    std::ranges::copy(bytes, std::span(file).subspan(offset).begin());
}

void Card::SpoilAnswer(unsigned nth, Spoiler spoiler) {
    const std::lock_guard lock(chip_->mutex);
    // Keyed by the absolute answer number: after 7 answers, nth = 1 selects number 8. A second
    // spoiler for the same number replaces the first.
    chip_->spoilers[chip_->answerCount + nth] = std::move(spoiler);
}

void Card::FilterAnswers(std::function<void(ByteView command, Bytes& answer)> filter) {
    const std::lock_guard lock(chip_->mutex);
    chip_->filter = std::move(filter);
}

Bytes Card::Save() const {
    const std::lock_guard lock(chip_->mutex);
    return chip_->state.contents.Save();
}

bool Card::Load(ByteView saved) {
    // Parsed before anything is touched, so bytes that are refused leave the card as it was.
    auto contents = chip::Contents::Load(saved);
    if (!contents) return false;
    const std::lock_guard lock(chip_->mutex);
    chip_->PowerCycle();
    chip_->state.contents = std::move(*contents);
    // Has to follow the new contents: it copies their serial into the options, which otherwise
    // stay this card's own.
    SetOptions(Options());
    return true;
}

}  // namespace sim
