#include "sim/card/chip.h"

namespace sim {

using namespace chip;

namespace {

constexpr size_t kPollCommandSize = 8;

// The answer that `step` gives, or the status with which it is refused.
template <class Step>
Bytes OrRefusal(Step step) {
    try {
        return step();
    } catch (const Refusal& refusal) {
        return WithStatus({}, refusal.status);
    }
}

Bytes Wrap(const std::optional<Session>& session, const Bytes& answer) {
    return session ? WithStatus(session->Seal(answer), Sw::Ok) : answer;
}

}  // namespace

Bytes Card::Chip::Transmit(ByteView bytes) {
    if (bytes.size() == kPollCommandSize && StartsWith(bytes, {0xFF, 0xFF, 0xFF, 0xFF})) {
        return Poll().value_or(WithStatus({}, Sw::StillWaiting));
    }
    return OrRefusal([&] {
        Bytes command = Copy(bytes);
        if (const auto answer = continuation_.Receive(state.options, command)) return *answer;
        CloseConfirmation();
        return continuation_.Send(state.options, Dispatch(command));
    });
}

Bytes Card::Chip::Dispatch(ByteView command) {
    if (!StartsWith(command, {0x80, 0x33, 'S', 'M'})) return Execute(command, std::nullopt);
    Reader reader(Apdu::Parse(command).data);
    const uint32_t padding = reader.U32();
    const Session session = state.memory.sessions.Find(reader.U32());
    return Wrap(session, Execute(session.Open(reader.Rest(), padding), session.id));
}

Bytes Card::Chip::Execute(ByteView command, std::optional<uint32_t> sessionId) {
    std::optional<Question> question;
    Bytes answer = OrRefusal([&] {
        Apdu apdu = Apdu::Parse(command);
        apdu.secure = sessionId.has_value();
        Reply reply = chip::Execute(state, apdu);
        if (const auto* data = std::get_if<Bytes>(&reply)) return WithStatus(*data, Sw::Ok);
        return WithStatus({}, question.emplace(std::get<Question>(std::move(reply))).status);
    });
    Spoil(command, answer);
    if (const auto trace = onTrace) trace({command, answer, sessionId.has_value()});
    if (question) Ask(std::move(*question), command, sessionId);
    return answer;
}

void Card::Chip::Ask(Question question, ByteView command, std::optional<uint32_t> sessionId) {
    const CardOptions& options = state.options;
    confirmation_ = {Copy(command), sessionId, std::move(question.action), options.button,
                     std::deque(options.pollStatuses.begin(), options.pollStatuses.end())};
    screen = std::move(question.text);
    ++questionCount;
    changed.notify_all();
    if (const auto show = onScreen) show(screen);
}

bool Card::Chip::Press(Button button) {
    if (!confirmation_ || !Asking()) return false;
    confirmation_->button = button;
    changed.notify_all();
    return true;
}

std::optional<Bytes> Card::Chip::Poll() {
    if (!OutcomeReady()) return std::nullopt;
    return continuation_.Send(state.options, OrRefusal([&] { return Outcome(); }));
}

Bytes Card::Chip::Outcome() {
    Confirmation confirmation = Finish(confirmation_);
    std::optional<Session> session;
    if (confirmation.sessionId) session = state.memory.sessions.Find(*confirmation.sessionId);

    if (!confirmation.statuses.empty()) {
        const auto status = static_cast<Sw>(confirmation.statuses.front());
        const bool last = confirmation.statuses.size() == 1;
        if (!last || !state.options.pollStatusesForEver) confirmation.statuses.pop_front();
        confirmation_ = std::move(confirmation);
        return Wrap(session, WithStatus({}, status));
    }
    Bytes answer = OrRefusal([&] {
        Require(confirmation.button != Button::Refuse, Sw::Refused);
        Require(confirmation.button != Button::Timeout, Sw::TimedOut);
        return WithStatus(confirmation.action(), Sw::Ok);
    });
    Spoil(confirmation.command, answer);
    return Wrap(session, answer);
}

void Card::Chip::CloseConfirmation() {
    if (!confirmation_) return;
    confirmation_.reset();
    changed.notify_all();
}

void Card::Chip::PowerCycle() {
    CloseConfirmation();
    continuation_ = {};
    state.memory = {};
}

void Card::Chip::Spoil(ByteView command, Bytes& answer) {
    if (const auto spoiler = spoilers.extract(++answerCount)) spoiler.mapped()(answer);
    if (const auto change = filter) change(command, answer);
}

}  // namespace sim
