/*
 * Plays the PC/SC service on top of Key objects. Contexts and card handles are numbers from one
 * shared counter, kept in two maps, and a connection ties a card handle to its context, its reader
 * and a handle of the key itself. Most card calls pass through CheckCard first, which turns a
 * stopped service, a pulled or replugged key or a foreign reset into the matching code. Transmit
 * then submits the command and collects the answer under the key's lock, and Deliver translates
 * the key's transfer errors into PC/SC ones.
 */
#include "sim/usb/pcsc.h"

#include "sim/usb/wire.h"

namespace sim {
namespace {

constexpr uint32_t kProtocolT1 = 2;
constexpr uint32_t kAttributeAtr = 0x00090303;
constexpr uint32_t kIoctlPower = 0x00310004;
constexpr std::array<uint8_t, 4> kWarmReset{2, 0, 0, 0};
constexpr std::array<uint8_t, 2> kSwBusy{0x90, 0x60};

template <typename Source, typename Element>
IoResult CopyOut(const Source& source, std::span<Element> buffer) {
    // Sizes count elements, including any terminating zeros the caller has appended. A null buffer
    // is a successful size query, while one that is too small is an error that still reports the
    // size needed.
    if (buffer.data() == nullptr) return {kSuccess, source.size()};
    if (buffer.size() < source.size()) return {kScardInsufficientBuffer, source.size()};
    std::ranges::copy(source, buffer.begin());
    return {kSuccess, source.size()};
}

IoResult Deliver(const Key& key, Bytes answer, OutBuffer buffer) {
    // Checked here because Key::Deliver would cut the answer to the buffer, and the host would
    // never learn the size it needs.
    if (answer.size() > buffer.size()) return {kScardInsufficientBuffer, answer.size()};
    const IoResult result = key.Deliver(std::move(answer), buffer);
    if (result.error == kSuccess) return result;
    // An empty answer comes back from the key as a timed-out read and so ends as kScardTimeout.
    // Every other failure is reported as a removed card.
    return {result.error == kErrorSemTimeout ? kScardTimeout : kScardRemovedCard};
}

}  // namespace

void PcscService::AddReader(std::string name, Key& key, std::string instanceId) {
    // Only the address of the key is stored, so the key has to outlive the service.
    readers_.push_back({std::move(name), &key, std::move(instanceId)});
}

void PcscService::Restart() {
    // Contexts are marked rather than erased, so that CheckContext can tell a stopped service from
    // a handle that was never given out. They still count as open until they are released.
    for (auto& context : contexts_) context.second = false;
    for (Reader& reader : readers_) reader.transaction = 0;
}

void PcscService::ResetCard(const std::string& reader) {
    Reader* found = FindReader(reader);
    if (!found) return;
    const auto lock = found->key->Lock();
    found->key->ResetCard();
    found->transaction = 0;
    for (auto& [card, connection] : connections_) {
        // This marks the connections of all contexts to this reader, since each of them has to
        // learn of the reset. Reconnect clears the mark.
        if (&ReaderOf(card) == found) connection.wasReset = true;
    }
}

bool PcscService::inTransaction() const {
    return std::ranges::any_of(readers_, [](const Reader& reader) { return reader.transaction != 0; });
}

uint32_t PcscService::EstablishContext(Handle& context) {
    context = ++lastHandle_;
    contexts_[context] = true;
    return kSuccess;
}

uint32_t PcscService::ReleaseContext(Handle context) {
    // The handles are gathered first because Disconnect erases from connections_, which would
    // invalidate the iterator of the loop above it.
    std::vector<Handle> cards;
    for (const auto& [card, connection] : connections_) {
        if (connection.context == context) cards.push_back(card);
    }
    for (const Handle card : cards) Disconnect(card);
    return contexts_.erase(context) != 0 ? kSuccess : kScardInvalidHandle;
}

IoResult PcscService::ListReaders(Handle context, std::span<char> names) {
    if (const uint32_t error = CheckContext(context)) return {error};
    std::string list;
    for (const Reader& reader : readers_) {
        if (reader.key->plugged()) list += reader.name + '\0';
    }
    // Each name ends in a zero and one more closes the list: readers A and B give 41 00 42 00 00,
    // size 5.
    return list.empty() ? IoResult{kScardNoReaders} : CopyOut(list + '\0', names);
}

IoResult PcscService::GetReaderDeviceInstanceId(Handle context, const std::string& reader, std::span<char> instanceId) {
    if (const uint32_t error = CheckContext(context)) return {error};
    const Reader* found = FindReader(reader);
    if (!found) return {kScardUnknownReader};
    return found->instanceId.empty() ? IoResult{kScardUnsupportedFeature}
                                     : CopyOut(found->instanceId + '\0', instanceId);
}

uint32_t PcscService::Connect(Handle context, const std::string& reader, uint32_t protocols, Handle& card,
                              uint32_t& protocol) {
    if (const uint32_t error = CheckContext(context)) return error;
    const Reader* found = FindReader(reader);
    if (!found) return kScardUnknownReader;
    // `protocols` is a bit mask: 3 is accepted because it includes T=1, and 1 is refused. `card`
    // and `protocol` are set only once every check has passed.
    if ((protocols & kProtocolT1) == 0) return kScardProtocolMismatch;
    card = ++lastHandle_;
    protocol = kProtocolT1;
    // The reader is kept as an index because a later AddReader may move the vector's elements. The
    // key's own handle is what later shows that the key was pulled, even if it is back.
    connections_[card] = {context, static_cast<size_t>(found - readers_.data()), found->key->Open()};
    return kSuccess;
}

uint32_t PcscService::Reconnect(Handle card, uint32_t protocols, uint32_t& protocol) {
    const uint32_t state = CheckCard(card);
    // A reset and a replugged key are the two states that reconnecting mends. While the key is out
    // or the service is stopped, the call fails and the connection stays as it was.
    if (state != kSuccess && state != kScardResetCard && state != kScardRemovedCard) return state;
    if ((protocols & kProtocolT1) == 0) return kScardProtocolMismatch;
    Connection& connection = connections_.at(card);
    connection.keyHandle = ReaderOf(card).key->Open();
    connection.wasReset = false;
    protocol = kProtocolT1;
    return kSuccess;
}

uint32_t PcscService::Disconnect(Handle card) {
    if (!connections_.contains(card)) return kScardInvalidHandle;
    // This must precede the erase, since EndTransaction looks the connection up. Its result is
    // ignored because a card handle need not hold a transaction. CheckCard is not asked, so
    // handles to pulled keys can be given back.
    EndTransaction(card);
    connections_.erase(card);
    return kSuccess;
}

uint32_t PcscService::BeginTransaction(Handle card) {
    if (const uint32_t error = CheckCard(card)) return error;
    Handle& holder = ReaderOf(card).transaction;
    // The real service would wait; with one thread that would be for ever.
    if (holder != 0 && holder != card) return kScardSharingViolation;
    // Beginning again with the same card handle succeeds but is not counted; one EndTransaction
    // releases it.
    holder = card;
    return kSuccess;
}

uint32_t PcscService::EndTransaction(Handle card) {
    if (!connections_.contains(card)) return kScardInvalidHandle;
    Handle& holder = ReaderOf(card).transaction;
    if (holder != card) return kScardNotTransacted;
    // Released before the card is checked, so a pulled key cannot leave the reader locked. The
    // caller still gets the card's state as the result.
    holder = 0;
    return CheckCard(card);
}

uint32_t PcscService::Status(Handle card, uint32_t& protocol) {
    if (const uint32_t error = CheckCard(card)) return error;
    protocol = kProtocolT1;
    return kSuccess;
}

IoResult PcscService::GetAttrib(Handle card, uint32_t attribute, OutBuffer value) {
    if (const uint32_t error = CheckCard(card)) return {error};
    if (attribute != kAttributeAtr) return {kScardUnsupportedFeature};
    return CopyOut(ReaderOf(card).key->answerToReset(), value);
}

IoResult PcscService::Transmit(Handle card, uint32_t protocol, ByteView command, OutBuffer answer) {
    if (const uint32_t error = CheckCard(card)) return {error};
    if (protocol != kProtocolT1) return {kScardProtocolMismatch};
    if (command.empty()) return {kScardInvalidParameter};
    const Reader& reader = ReaderOf(card);
    // A transaction shuts out the other card handles of this reader; without one, any of them may
    // transmit.
    if (reader.transaction != 0 && reader.transaction != card) return {kScardSharingViolation};

    Key& key = *reader.key;
    const auto lock = key.Lock();
    const Handle handle = connections_.at(card).keyHandle;
    // Both directions are checked before Submit, so a read that is set to fail does so before the
    // card has executed anything.
    if (const uint32_t error = key.BeginWrite(handle)) return {error};
    if (const uint32_t error = key.BeginRead(handle)) return {error};
    // Unless it follows 61xx, GET RESPONSE is how the host waits.
    if (key.hasMoreData() || !std::ranges::equal(command, wire::kGetResponse)) key.Submit(command);
    // When the key is busy the host gets 90 60 and can ask again with GET RESPONSE. A silent key
    // leaves the answer empty, which Deliver turns into a timeout.
    Key::Reply reply = key.Collect();
    if (reply.state == Key::Reply::State::Busy) reply.answer = wire::Join({}, kSwBusy);
    return Deliver(key, std::move(reply.answer), answer);
}

IoResult PcscService::Control(Handle card, uint32_t code, ByteView in, OutBuffer out) {
    if (const uint32_t error = CheckCard(card)) return {error};
    if (code != kIoctlPower) return {kErrorInvalidFunction};
    if (!std::ranges::equal(in, kWarmReset)) return {kErrorInvalidParameter};
    Key& key = *ReaderOf(card).key;
    const auto lock = key.Lock();
    // Unlike PcscService::ResetCard, this marks no connection, so the calling handle goes on
    // working without a reconnect. The new answer to reset is the output.
    key.ResetCard();
    return Deliver(key, key.answerToReset(), out);
}

uint32_t PcscService::CheckContext(Handle context) const {
    const auto found = contexts_.find(context);
    if (found == contexts_.end()) return kScardInvalidHandle;
    return found->second ? kSuccess : kScardServiceStopped;
}

uint32_t PcscService::CheckCard(Handle card) const {
    const auto found = connections_.find(card);
    if (found == connections_.end()) return kScardInvalidHandle;
    const Connection& connection = found->second;
    if (const uint32_t error = CheckContext(connection.context)) return error;
    const Key& key = *readers_[connection.reader].key;
    // The order decides the code when several states hold. A pulled key's handles are dead too, so
    // testing IsAlive first would report a removed card instead of an unavailable reader.
    if (!key.plugged()) return kScardReaderUnavailable;
    if (!key.IsAlive(connection.keyHandle)) return kScardRemovedCard;
    return connection.wasReset ? kScardResetCard : kSuccess;
}

PcscService::Reader* PcscService::FindReader(const std::string& name) {
    for (Reader& reader : readers_) {
        // Pulled keys are skipped, so their readers count as unknown. If two readers share a name,
        // the first one plugged in is found.
        if (reader.name == name && reader.key->plugged()) return &reader;
    }
    return nullptr;
}

}  // namespace sim
