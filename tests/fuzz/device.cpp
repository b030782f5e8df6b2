// The device layer against a hostile key: the frames of each transport, and the secure channel.
#include "device/device_manager.h"
#include "device/hub/hub_search.h"
#include "sim/card/crypto/digest.h"
#include "sim/card/identity.h"
#include "tests/fuzz/spoiler.h"
#include "tests/support/bytes.h"
#include "tests/support/key_rig.h"

namespace {

// A rig gets one key per conversation, so commands go to this slot without a look at the number
// that FindKey received.
constexpr u32 kSlot = 1;

// A device manager that searches every transport of a rig.
class Devices : public KeyRig {
public:
    // KeyRig is a base class, so the simulated transports exist before the manager starts and
    // outlive its shutdown.
    Devices() {
        constexpr VidPidFilter kEverything = {1, {0xFFFFFFFF}};
        const DeviceInitConfig config{
            .configId = 1, .transportMask = 0x187, .include = {kEverything, kEverything, kEverything}};
        Insist(DevMgrInit(&config) == 0, "the device manager starts");
    }
    // The manager must shut down before the handles are counted, since those it still holds would
    // count as left open.
    ~Devices() {
        DevMgrFinal();
        Insist(openFiles() + pcsc().openHandles() + hubTree().openHandles() == 0, "nothing stays open");
    }
};

bool FindKey() {
    u32 removed[kMaxSlots];
    u32 arrived[kMaxSlots];
    // The counts go in as the room in the arrays and come back as the number of slots. Anything
    // but exactly one arrival is a failure.
    u32 removedCount = kMaxSlots;
    u32 arrivedCount = kMaxSlots;
    return DevMgrRefresh(removed, &removedCount, arrived, &arrivedCount) == 0 && arrivedCount == 1;
}

u32 Send(u32 channel, ByteSpan command) {
    Bytes answer(kDevMaxAnswer);
    u32 length = 0;
    const u32 result = DevMgrTransmit(kSlot, channel, command.data(), Size32(command), answer.data(), &length);
    // Checked even if the transmission failed, as a failure must not report a length beyond the
    // buffer either.
    Insist(length <= answer.size(), "an answer fits its buffer");
    return result;
}

// Short and long commands and answers. All are sent, whatever became of those before.
bool WriteAndRead(u32 channel) {
    bool good = true;
    // The lengths in the commands must match their data: 00C8 announces the 200 bytes that follow,
    // and 012C asks for 300, more than a one-byte length can express.
    for (const Bytes& command :
         {Hex("00 A4 00 00 02 1000"), Join({Hex("80 D6 00 00 00 00C8"), Bytes(200, 1)}), Hex("80 B0 00 00 00 012C")}) {
        good &= Send(channel, command) == 0;
    }
    return good;
}

bool Reset() {
    Bytes answer(kDevMaxAnswer);
    u32 length = 0;
    return DevMgrReset(kSlot, answer.data(), &length) == 0;
}

// ---- Frames ----

using sim::ScsiFraming;
using DriverKind = sim::DriverDevice::Kind;

// A scenario number is an index into this table, and the number just past its end stands for the
// hub walk. A row without a channel uses the plain one.
const struct {
    sim::Key& (*add)(KeyRig& rig);
    u32 channel = DEV_CHANNEL_PLAIN;
} kTransports[] = {{[](KeyRig & rig) -> auto& {return rig.AddKey({}, {.busyFrames = 1, .notReadyFrames = 1});
}  // namespace
}
, {[](KeyRig & rig) -> auto& {return rig.AddKey({}, {.wantsFetch = true});
}
}
, {[](KeyRig & rig) -> auto& {return rig.AddKey({}, {.largestReportId = 0x2F});
}
}
, {[](KeyRig & rig) -> auto& {return rig.AddKey({.answerPiece = 200, .pendingResults = true});
}
}
, {[](KeyRig & rig) -> auto& {return rig.AddKey();
}
, DEV_CHANNEL_HID_SECURE
}
, {[](KeyRig & rig) -> auto& {return rig.AddKey({.productId = 0xC101}, {.busyFrames = 1, .resendRequests = 1});
}
}
, {[](KeyRig & rig) -> auto& {return rig.AddReaderKey("Korvantex USB Key(D072) 0", "");
}
}
, {[](KeyRig & rig) -> auto& {return rig.AddMassStorageKey(ScsiFraming::KvKey);
}
}
, {[](KeyRig & rig) -> auto& {return rig.AddMassStorageKey(ScsiFraming::GmCapiDfs, {.productId = 0xB006});
}
}
, {[](KeyRig & rig) -> auto& {return rig.AddMassStorageKey(ScsiFraming::InCommandBlock, {.productId = 0xB00A});
}
}
, {[](KeyRig & rig) -> auto& {return rig.AddDriverKey(DriverKind::Mwdev);
}
}
, {[](KeyRig & rig) -> auto& {return rig.AddDriverKey(DriverKind::Guid, {.vendorId = 0x1234, .productId = 0xABCD});
}
}
,
}
;

bool WalkHubs(sim::HubTree& tree, Spoiler& spoiler) {
    constexpr u32 kReaderId = 0x11110002;
    tree.AddController(0, "ROOT", 1);
    tree.AddHub("ROOT", 1, "HUB", 2);
    tree.AddDevice("HUB", 2, {kReaderId, "driver", "Acme", "Reader", {{sim::kUsbClassHid, "Keys"}, {.name = "Slot"}}});
    // Spoiling starts once the tree is complete, so it affects what the searches are told and not
    // how the tree is built.
    tree.SpoilAnswers([&](u32 /*code*/, Bytes& answer) { spoiler.Message(answer); });
    // The name looked for joins the device's "Acme" with the "Slot" of its second interface. The
    // result is kept first, so that both searches run.
    const bool named = UsbFindIdByName("Acme Slot") == kReaderId;
    return !UsbFindHubPort("driver").empty() && named;
}

bool PlayTransport(size_t scenario, Spoiler& spoiler) {
    Devices devices;
    // This must come before the table is indexed, because this scenario has no row there.
    if (scenario == std::size(kTransports)) return WalkHubs(devices.hubTree(), spoiler);

    sim::Key& key = kTransports[scenario].add(devices);
    // Set before FindKey, so that the frames of the search are spoiled too. The spoiler outlives
    // devices, whose destructor may still cause frames.
    key.SpoilFrames([&](Bytes& frame) { spoiler.Message(frame); });
    if (!FindKey()) return false;
    const bool good = WriteAndRead(kTransports[scenario].channel);
    Send(DEV_CHANNEL_PLAIN, Hex("00 C0 00"));  // how one framing fetches data
    Send(DEV_CHANNEL_PLAIN, MakePollCommand(100));
    // Reset stands first so that it is sent even after a failed command. The two sends above do
    // not count.
    return Reset() && good;
}

// ---- The secure channel ----

// As a key would that has a genuine certificate and lies all the same.
void SignNegotiation(u32 channel, ByteSpan command, Bytes& answer) {
    using namespace sim::chip;
    // Made once per process, as the identities do not change between runs. The certificate names
    // the default serial, which the key in PlayChannel keeps.
    static const Sm2Identity kSm2 = CertifySm2(sim::CardOptions().serial, false);
    static const RsaIdentity kRsa = CertifyRsa(false);
    const bool sm2 = channel == DEV_CHANNEL_SM2;
    const size_t signatureSize = sm2 ? kSm2PointSize : kRsa.key.Size();
    // Spoiling may have shortened the answer. Without this check the subtraction below would wrap
    // around and the copy would write outside the answer.
    if (answer.size() < signatureSize + sizeof(kSwSuccess)) return;

    // An answer is the signed part, the signature and the status word. With a signature of 64
    // bytes and a status of 2, an answer of 166 would leave 100 signed bytes.
    const size_t signedSize = answer.size() - sizeof(kSwSuccess) - signatureSize;
    // The signature covers the end of the command followed by the signed part of the answer, so it
    // has to be made anew for each exchange and after the spoiling.
    const Bytes exchange = Join({command.last(sizeof(u32) + signatureSize), ByteSpan(answer).first(signedSize)});
    const Bytes signature =
        sm2 ? kSm2.key.Sign(Digest(EVP_sm3(), exchange)) : kRsa.key.Sign(EVP_sha1(), Digest(EVP_sha1(), exchange));
    std::ranges::copy(signature, &answer[signedSize]);
}

// Each answer is spoiled before it is signed or encrypted, or after.
bool PlayChannel(size_t scenario, Spoiler& spoiler) {
    // Bit 0 chooses where the answer is spoiled and bit 1 the channel: 0 is SM2 outside, 1 SM2
    // inside, 2 RSA outside and 3 RSA inside.
    const bool inside = (scenario & 1) != 0;
    const u32 channel = (scenario & 2) != 0 ? DEV_CHANNEL_RSA : DEV_CHANNEL_SM2;
    Devices devices;
    sim::Key& key = devices.AddKey({.cosVersion = channel == DEV_CHANNEL_RSA ? u16{0x0202} : u16{0x0205}});
    if (inside) {
        key.card().FilterAnswers([&](ByteSpan command, Bytes& answer) {
            spoiler.Message(answer);
            // Only the negotiation's answer is signed again. With its old signature a spoiled one
            // would be refused at that check, and the code behind it would not be reached.
            if (AsText(command).starts_with("\x80\x33KN")) SignNegotiation(channel, command, answer);
        });
    } else {
        // Here the card has finished its answer, so a change also hits the signature or the
        // ciphertext, and nothing is repaired.
        key.Impersonate([&](ByteSpan command) {
            Bytes answer = key.card().Transmit(command);
            spoiler.Message(answer);
            return answer;
        });
    }
    return FindKey() && WriteAndRead(channel);
}

}  // namespace

// The extra scenario is the hub walk.
extern const FuzzTarget kFramesTarget = Conversation<PlayTransport, std::size(kTransports) + 1>("frames");
// Four scenarios cover the two bits that PlayChannel reads.
extern const FuzzTarget kSecureChannelTarget = Conversation<PlayChannel, 4>("secure_channel");
