// What the card tells about itself, and its settings.
#include <algorithm>

#include "sim/card/commands/commands.h"
#include "sim/card/crypto/digest.h"
#include "sim/card/file_system.h"

namespace sim::chip {
namespace {

enum class Tag : uint8_t {
    Initialise = 0x88,
    Sizes = 0xB3,
    ChipInformation = 0xB6,
    PinInformation = 0xB9,
    Capabilities = 0xBB,
    Version = 0xBD,
    TokenSerial = 0xD1,
    SetProtectKey = 0xD2,
    SetSignTimeout = 0xD4,
    SignTimeout = 0xD5,
    ProtectKeyInformation = 0xD6,
    Features = 0xD7,
    SetDeviceSetting = 0xE0,
    DeviceSetting = 0xE1,
    Certificate = 0xFA,
};

constexpr uint16_t kNegotiate = 0x4B4E;  // "KN"
constexpr uint16_t kLastRsaChannelVersion = 0x0202;

Bytes Negotiate(State& state, const Apdu& apdu) {
    Require(!apdu.secure, Sw::OutOfOrder);
    SessionTable& sessions = state.memory.sessions;
    return state.options.cosVersion <= kLastRsaChannelVersion ? sessions.Negotiate(state.OwnRsa(), apdu.data)
                                                              : sessions.Negotiate(state.OwnSm2(), apdu.data);
}

Bytes Capabilities(const CardOptions& options) {
    constexpr uint8_t kHasScreen = 0x02;
    constexpr unsigned kC3First = 0x01;
    constexpr unsigned kNeedsEnvelope = 0x02;
    constexpr unsigned kTakesKeyOption = 0x80;
    constexpr uint16_t kFirstVersionWithKind = 0x0205;
    constexpr uint8_t kFileSystemKind = 5;
    const Bytes hardwareVersion = {0, 2, 1};

    const unsigned flags = (options.sm2Order == Sm2Order::C1C3C2 ? kC3First : 0) |
                           (options.envelope ? kNeedsEnvelope : 0) | (options.keyOptionWord ? kTakesKeyOption : 0);
    Bytes value = Join({BigEndian(options.maxResponse, 2), BigEndian(options.maxCommand, 2), Bytes{0}, hardwareVersion,
                        BigEndian(options.screen ? kHasScreen : 0, 1), BigEndian(flags, 1)});
    if (options.cosVersion >= kFirstVersionWithKind) value.push_back(kFileSystemKind);
    return value;
}

Bytes ChipInformation(const State& state, size_t requested) {
    constexpr size_t kShortSize = 20;
    constexpr size_t kLongSize = 28;
    Require(requested == kShortSize || (requested == kLongSize && !state.options.shortChipInfo));
    Bytes value = Join(
        {BigEndian(state.options.vendorId, 2), BigEndian(state.options.productId, 2), state.contents.ChipSerial()});
    value.resize(requested);
    return value;
}

// The one parameter whose answer is bare.
Bytes Features(const CardOptions& options, ByteView request) {
    constexpr uint16_t kFeatureFile = 0x868E;
    constexpr size_t kSize = 128;
    constexpr size_t kCannotDisplayByte = 23;
    Bytes features(kSize);
    features[kCannotDisplayByte] = options.screen ? 0 : 1;

    Reader reader(request);
    Require(reader.U16() == kFeatureFile, Sw::NoSuchFile);
    const size_t offset = reader.U16();
    const size_t count = reader.U16();
    reader.End();
    Require(offset + count <= kSize, Sw::OutsideFile);
    return Copy(ByteView(features).subspan(offset, count));
}

// A request holds as many zeros as the value has bytes.
Bytes ReadValue(const State& state, Tag tag, ByteView request) {
    const Contents& contents = state.contents;
    const auto asRequested = [&](const Bytes& value) {
        Require(request.size() == value.size(), Sw::WrongLength);
        return Element(static_cast<uint8_t>(tag), 1, value);
    };
    switch (tag) {
        case Tag::Version: return asRequested(BigEndian(state.options.cosVersion, 2));
        case Tag::Capabilities: return asRequested(Capabilities(state.options));
        case Tag::Sizes: return asRequested(Join({BigEndian(0, 4), BigEndian(kFileSystemSize, 4)}));
        case Tag::ChipInformation: return asRequested(ChipInformation(state, request.size()));
        case Tag::TokenSerial: return asRequested(TextBytes(contents.TokenSerial()));
        case Tag::SignTimeout: return asRequested(BigEndian(contents.signTimeout, 2));
        case Tag::ProtectKeyInformation: return asRequested(contents.protectKeyInfo);
        case Tag::DeviceSetting: return asRequested({contents.deviceSetting});
        default: throw Refusal{Sw::WrongData};
    }
}

template <class Field>
Reply Set(const State& state, Field& field, ByteView value, Sw asking, const char* question) {
    Require(value.size() == sizeof(Field), Sw::WrongLength);
    const auto number = static_cast<Field>(sizeof(Field) == 1 ? value[0] : Reader(value).U16());
    return AskIf(state.options.confirmSettings, asking, question, [&field, number] {
        field = number;
        return Bytes{};
    });
}

Reply SetProtectKey(State& state, ByteView value) {
    Require(!value.empty(), Sw::WrongLength);
    return AskIf(state.options.confirmSettings, Sw::AskChange, "Replace the protect key?",
                 [&state, data = Copy(value)] {
                     state.contents.protectKey = Digest(EVP_sm3(), data);
                     state.contents.protectKey.resize(kSecretSize);
                     state.contents.protectKeyInfo = data;
                     state.contents.protectKeyInfo.resize(kProtectKeyInfoSize);
                     return Bytes{};
                 });
}

Bytes Certificate(State& state, ByteView request) {
    Require(request.size() == 1 && request[0] <= 1);
    if (request[0] == 1) return state.OwnSm2().certificate;
    return Join({state.OwnRsa().certificate, state.OwnRsa().modulusTail});
}

bool NeedsSecureChannel(Tag tag) {
    return tag == Tag::Initialise || tag == Tag::SetProtectKey || tag == Tag::SetSignTimeout ||
           tag == Tag::SetDeviceSetting || tag == Tag::DeviceSetting;
}

Bytes Choose(uint8_t& setting, const Bytes& choices, ByteView value) {
    Require(value.size() == 1, Sw::WrongLength);
    Require(std::ranges::count(choices, value[0]) != 0);
    setting = value[0];
    return {};
}

}  // namespace

Reply Parameter(State& state, const Apdu& apdu) {
    if (apdu.P1P2() == kNegotiate) return Negotiate(state, apdu);
    apdu.RequireP1P2(0);
    Reader reader(apdu.data);
    const auto tag = static_cast<Tag>(reader.U8());
    const ByteView value = reader.Take(reader.U8());
    reader.End();
    if (NeedsSecureChannel(tag)) apdu.RequireSecure();

    Contents& contents = state.contents;
    switch (tag) {
        case Tag::Initialise: return Initialise(state, value);
        case Tag::PinInformation: return Element(static_cast<uint8_t>(tag), 1, PinInformation(state, value));
        case Tag::Features: return Features(state.options, value);
        case Tag::Certificate: return Certificate(state, value);
        case Tag::SetProtectKey: return SetProtectKey(state, value);
        case Tag::SetSignTimeout:
            return Set(state, contents.signTimeout, value, Sw::AskSignTimeout, "Change the signing time-out?");
        case Tag::SetDeviceSetting:
            return Set(state, contents.deviceSetting, value, Sw::AskDeviceSetting, "Change the device setting?");
        default: return ReadValue(state, tag, value);
    }
}

Reply ScreenSetting(State& state, const Apdu& apdu) {
    enum : uint16_t {
        kSetCharSet = 0x0201,
        kSetLanguage = 0x0202,
        kListCharSets = 0x0301,
        kListLanguages = 0x0302,
        kCurrentValues = 0x0303,
        kSetFontSize = 0x0600,
        kFontSize = 0x0601,
    };
    const Bytes charSets = {0, 1, 2, 3};  // as in CharSet
    const Bytes languages = {0, 1, 2};    // Simplified Chinese, English, Traditional Chinese
    const Bytes fontSizes = {16, 24};
    Contents& contents = state.contents;
    switch (apdu.P1P2()) {
        case kSetCharSet: return Choose(contents.charSet, charSets, apdu.data);
        case kSetLanguage: return Choose(contents.language, languages, apdu.data);
        case kListCharSets: return charSets;
        case kListLanguages: return languages;
        case kCurrentValues: return Bytes{contents.charSet, contents.language};
        case kSetFontSize: return Choose(contents.fontSize, fontSizes, apdu.data);
        case kFontSize: return Bytes{contents.fontSize};
        default: throw Refusal{Sw::WrongParameters};
    }
}

}  // namespace sim::chip
