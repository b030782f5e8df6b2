// A PC/SC service whose readers are keys. Each method stands behind the SCard* call of its name and returns that
// call's code. One thread at a time.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sim/usb/key.h"

namespace sim {

inline constexpr uint32_t kScardInvalidHandle = 0x80100003;
inline constexpr uint32_t kScardInvalidParameter = 0x80100004;
inline constexpr uint32_t kScardInsufficientBuffer = 0x80100008;
inline constexpr uint32_t kScardUnknownReader = 0x80100009;
inline constexpr uint32_t kScardTimeout = 0x8010000A;
inline constexpr uint32_t kScardSharingViolation = 0x8010000B;
inline constexpr uint32_t kScardProtocolMismatch = 0x8010000F;
inline constexpr uint32_t kScardNotTransacted = 0x80100016;
inline constexpr uint32_t kScardReaderUnavailable = 0x80100017;
inline constexpr uint32_t kScardServiceStopped = 0x8010001E;
inline constexpr uint32_t kScardUnsupportedFeature = 0x80100022;
inline constexpr uint32_t kScardNoReaders = 0x8010002E;
inline constexpr uint32_t kScardResetCard = 0x80100068;
inline constexpr uint32_t kScardRemovedCard = 0x80100069;

class PcscService {
public:
    // The reader is listed while its key is plugged in. Without an instance id, asking for it fails.
    void AddReader(std::string name, Key& key, std::string instanceId = {});
    // Every context and card handle made so far answers "service stopped" from now on.
    void Restart();
    // Another program resets the card: its handles answer "reset card" until they reconnect.
    void ResetCard(const std::string& reader);
    // Contexts and card handles that have not been given back.
    size_t openHandles() const { return contexts_.size() + connections_.size(); }
    bool inTransaction() const;

    // A buffer without data asks for the size only. The size is also set when the buffer is too small.
    uint32_t EstablishContext(Handle& context);
    uint32_t ReleaseContext(Handle context);
    IoResult ListReaders(Handle context, std::span<char> names);
    IoResult GetReaderDeviceInstanceId(Handle context, const std::string& reader, std::span<char> instanceId);
    // The keys speak T=1 (protocol 2).
    uint32_t Connect(Handle context, const std::string& reader, uint32_t protocols, Handle& card, uint32_t& protocol);
    uint32_t Reconnect(Handle card, uint32_t protocols, uint32_t& protocol);
    uint32_t Disconnect(Handle card);
    uint32_t BeginTransaction(Handle card);
    uint32_t EndTransaction(Handle card);
    uint32_t Status(Handle card, uint32_t& protocol);
    IoResult GetAttrib(Handle card, uint32_t attribute, OutBuffer value);
    IoResult Transmit(Handle card, uint32_t protocol, ByteView command, OutBuffer answer);
    IoResult Control(Handle card, uint32_t code, ByteView in, OutBuffer out);

private:
    struct Reader {
        std::string name;
        Key* key = nullptr;
        std::string instanceId;
        Handle transaction = 0;  // the card handle that holds it
    };
    struct Connection {
        Handle context = 0;
        size_t reader = 0;
        Handle keyHandle = 0;
        bool wasReset = false;
    };

    uint32_t CheckContext(Handle context) const;
    uint32_t CheckCard(Handle card) const;
    Reader* FindReader(const std::string& name);
    Reader& ReaderOf(Handle card) { return readers_[connections_.at(card).reader]; }

    std::vector<Reader> readers_;
    std::map<Handle, bool> contexts_;  // whether the service that made it still runs
    std::map<Handle, Connection> connections_;
    Handle lastHandle_ = 0;
};

}  // namespace sim
