#include "sim/host/machine.h"

#include <stdexcept>

#include "sim/host/port.h"
#include "sim/host/protocol.h"

namespace sim {

static_assert(Machine::kPorts == protocol::kPorts);

struct Machine::State {
    OwnedHandle claim;
    OwnedHandle mapping;
    OwnedView<protocol::MachineState> shared;
    std::mutex mutex;  // of the list of ports
    std::vector<std::unique_ptr<Port>> ports;
    std::vector<std::unique_ptr<Port>> drawer;  // the keys that were swapped out
};

Machine::Machine() : state_(std::make_unique<State>()) {
    // The mapping may outlive its machine in a process that is just reading it, so the claim is a pipe.
    state_->claim =
        Created(CreateNamedPipeA(R"(\\.\pipe\KvSimulatedMachine)", PIPE_ACCESS_INBOUND, 0, 1, 0, 0, 0, nullptr),
                "a second machine");
    state_->mapping = Created(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                 sizeof(protocol::MachineState), protocol::kStateName),
                              "the machine's state");
    state_->shared.reset(
        static_cast<protocol::MachineState*>(MapViewOfFile(state_->mapping.get(), FILE_MAP_WRITE, 0, 0, 0)));
    if (!state_->shared) throw std::runtime_error("cannot map the machine's state");
}

Machine::~Machine() = default;

Key& Machine::AddKey(const CardOptions& card, const KeyWays& ways) {
    const std::lock_guard lock(state_->mutex);
    const size_t port = state_->ports.size();
    state_->ports.push_back(
        std::make_unique<Port>(port, std::make_unique<Key>(card, ways), state_->shared->deviceIds.at(port)));
    return state_->ports.back()->key();
}

Key& Machine::SwapKey(size_t port, const CardOptions& card, const KeyWays& ways) {
    const std::lock_guard lock(state_->mutex);
    std::unique_ptr<Port>& slot = state_->ports.at(port);
    slot->key().Pull();
    state_->drawer.push_back(std::move(slot));
    slot = std::make_unique<Port>(port, std::make_unique<Key>(card, ways), state_->shared->deviceIds.at(port));
    return slot->key();
}

void Machine::SwapKeys(size_t port, size_t otherPort) {
    const std::lock_guard lock(state_->mutex);
    std::unique_ptr<Port>& one = state_->ports.at(port);
    std::unique_ptr<Port>& other = state_->ports.at(otherPort);
    std::unique_ptr<Key> first = one->Unplug();
    std::unique_ptr<Key> second = other->Unplug();
    one = std::make_unique<Port>(port, std::move(second), state_->shared->deviceIds.at(port));
    other = std::make_unique<Port>(otherPort, std::move(first), state_->shared->deviceIds.at(otherPort));
}

Key& Machine::key(size_t port) const {
    const std::lock_guard lock(state_->mutex);
    return state_->ports.at(port)->key();
}

size_t Machine::keyCount() const {
    const std::lock_guard lock(state_->mutex);
    return state_->ports.size();
}

std::string Machine::DevicePath(size_t port) const {
    const std::lock_guard lock(state_->mutex);
    return state_->ports.at(port)->path();
}

std::string Machine::DriverKey(size_t port) {
    return protocol::DriverKey(port);
}

void Machine::SleepAndWake() {
    for (size_t port = 0; port < keyCount(); ++port) key(port).LosePower();
    ++state_->shared->wakes;
}

}  // namespace sim
