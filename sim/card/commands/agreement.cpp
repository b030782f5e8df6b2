// SM2 key agreement. The agreed key stays on the card, until the next agreement replaces it.
#include "sim/card/commands/commands.h"

namespace sim::chip {
namespace {

size_t AgreedKeySize(const Apdu& apdu) {
    Require(apdu.p1 == 0, Sw::WrongParameters);
    return KeySize(static_cast<Cipher>(apdu.p2));
}

Sm2Party NewParty(State& state, ByteView file, ByteView id) {
    Require(file.size() == 2 && !id.empty(), Sw::WrongLength);
    return {As<Sm2Key>(state.UsePrivateKey(Reader(file).U16())), Sm2Key::Generate(), Copy(id)};
}

Sm2Peer ReadPeer(Reader& reader, uint8_t firstTag) {
    Sm2Peer peer;
    for (ByteView* field : {&peer.point, &peer.temporary, &peer.id}) *field = reader.Element(firstTag++, 1);
    return peer;
}

}  // namespace

Reply SponsorAgreement(State& state, const Apdu& apdu) {
    AgreedKeySize(apdu);
    Reader reader(apdu.data);
    const ByteView file = reader.Take(2);
    return state.memory.sponsor.emplace(NewParty(state, file, reader.Rest())).temporary.Point();
}

Reply RespondToAgreement(State& state, const Apdu& apdu) {
    const size_t keySize = AgreedKeySize(apdu);
    Reader reader(apdu.data);
    const ByteView file = reader.Element(0xC0, 1);
    const Sm2Peer sponsor = ReadPeer(reader, 0xC1);
    const ByteView id = reader.Element(0xC4, 1);
    reader.End();
    const Sm2Party own = NewParty(state, file, id);
    state.memory.agreedKey = Sm2Agree(own, Sm2Role::Responder, sponsor, keySize);
    return Join({own.temporary.Point(), Bytes{kAgreedKeyId}});
}

Reply CompleteAgreement(State& state, const Apdu& apdu) {
    const size_t keySize = AgreedKeySize(apdu);
    Reader reader(apdu.data);
    const Sm2Peer responder = ReadPeer(reader, 0xC0);
    reader.End();
    state.memory.agreedKey = Sm2Agree(Finish(state.memory.sponsor), Sm2Role::Sponsor, responder, keySize);
    return Bytes{kAgreedKeyId};
}

}  // namespace sim::chip
