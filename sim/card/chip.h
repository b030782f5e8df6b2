// The way of a command through the card: out of its envelopes and its secure wrapping, to its handler, and perhaps to
// the user. Card adds only the lock.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "sim/card/commands/commands.h"
#include "sim/card/continuation.h"

namespace sim {

class Card::Chip {
public:
    explicit Chip(CardOptions options) : state(std::move(options)) {}

    Bytes Transmit(ByteView bytes);
    std::optional<Bytes> Poll();
    void PowerCycle();
    bool ConfirmationOpen() const { return confirmation_.has_value(); }
    bool Asking() const { return confirmation_ && confirmation_->button == Button::None; }
    bool OutcomeReady() const { return !Asking() || (confirmation_ && !confirmation_->statuses.empty()); }
    bool Press(Button button);

    chip::State state;
    std::string screen;
    unsigned questionCount = 0;
    TraceCallback onTrace;
    ScreenCallback onScreen;
    std::function<void(ByteView, Bytes&)> filter;
    uint64_t answerCount = 0;
    std::map<uint64_t, Spoiler> spoilers;  // by the number of their answer

    std::recursive_mutex mutex;
    std::condition_variable_any changed;  // a question was asked, answered or dropped

private:
    struct Confirmation {
        Bytes command;
        std::optional<uint32_t> sessionId;
        chip::Action action;
        Button button;
        std::deque<uint16_t> statuses;  // to be answered before the outcome
    };

    Bytes Dispatch(ByteView command);
    Bytes Execute(ByteView command, std::optional<uint32_t> sessionId);
    Bytes Outcome();
    void Ask(chip::Question question, ByteView command, std::optional<uint32_t> sessionId);
    void CloseConfirmation();
    void Spoil(ByteView command, Bytes& answer);

    chip::Continuation continuation_;
    std::optional<Confirmation> confirmation_;
};

}  // namespace sim
