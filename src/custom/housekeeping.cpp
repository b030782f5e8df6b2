/*
 * Deletes containers that are no longer of use, before a new one is created and after a
 * certificate has been written. Both steps take the driver from the slot's token context, list the
 * containers of one application and go through them by index. The list is made once, before the
 * first deletion, so a deletion must not renumber the containers that remain.
 */
#include "custom/housekeeping.h"

#include "custom/certificate_names.h"
#include "slot/handles.h"
#include "token/context.h"

namespace {

constexpr u32 kMaxListedContainers = 128;
constexpr u32 kNoContainerLimit = 0xFFFFFFFF;

using Indexes = std::vector<u32>;

u32 CustGetTokenContext(u32 slot, TokenContext** out) {
    return DevMgrGetSlotData(slot, SLOT_DATA_TOKEN_CONTEXT, out);
}

u32 ListContainers(const DriverFunctionList& driver, AppRef app, Indexes& indexes) {
    indexes.resize(kMaxListedContainers);
    // Goes in as the room in the list and comes back as the number found: with three containers,
    // `indexes` shrinks from 128 entries to 3.
    u32 count = kMaxListedContainers;
    KV_TRY(driver.CntList(app.slot, app.app, indexes.data(), &count));
    indexes.resize(count);
    return 0;
}

u32 DeleteUnlessItHolds(const DriverFunctionList& driver, CntRef cnt, u32 parts) {
    CntInfoRecord info{};
    KV_TRY(driver.CntGetInfo(cnt.slot, cnt.app, cnt.index, &info));
    // One of the wanted parts in either pair is enough to keep the container: when asked for
    // certificates, one on the exchange pair also saves a signature pair without any.
    if (((info.signature.parts | info.exchange.parts) & parts) != 0) return 0;
    return driver.CntDelete(cnt.slot, cnt.app, cnt.index, SLOT_DELETE_CONTAINER);
}

// False too for a certificate that cannot be read.
bool CustCertMatches(const DriverFunctionList& driver, CntRef cnt, u32 keySpec, ByteSpan cert) {
    // The first read only asks for the length. The second may report a shorter one, so the buffer
    // is cut to it before parsing.
    u32 length = 0;
    if (driver.CntReadCert(cnt.slot, cnt.app, cnt.index, keySpec, nullptr, &length) != 0) return false;
    Bytes stored(length);
    if (driver.CntReadCert(cnt.slot, cnt.app, cnt.index, keySpec, stored.data(), &length) != 0) return false;
    stored.resize(length);
    return HaveSameIssuerAndSubject(stored, cert);
}

// A signature pair of the same owner is never needed again once a newer one has its certificate. An older exchange
// pair is, with its certificate that leads to it: it decrypts what was sent to it before.
u32 DeletePredecessors(const DriverFunctionList& driver, CntRef cnt, u32 keySpec, ByteSpan cert) {
    if (keySpec == SLOT_KEYSPEC_SIGNATURE && CustCertMatches(driver, cnt, SLOT_KEYSPEC_SIGNATURE, cert)) {
        KV_TRY(driver.CntDelete(cnt.slot, cnt.app, cnt.index,
                                SLOT_DELETE_SIGNATURE | SLOT_DELETE_CERT | SLOT_DELETE_KEY_PAIR));
    }
    // Reads the container's state anew, after the deletion above. A container that held only the
    // old signature pair is now empty and goes; one with an exchange pair stays.
    return DeleteUnlessItHolds(driver, cnt, SLOT_PART_PUBLIC | SLOT_PART_PRIVATE | SLOT_PART_CERT);
}

}  // namespace

u32 KV_API CustBeforeCntCreate(SlotAppHandle handle, const char* /*name*/) {
    const AppRef app(handle);
    TokenContext* token = nullptr;
    KV_TRY(CustGetTokenContext(app.slot, &token));
    TokenInfo info{.cbSize = TOKEN_INFO_SIZE, .version = TOKEN_INFO_VERSION};
    KV_TRY(token->driver.GetTokenInfo(app.slot, &info));
    if (info.containerCount == kNoContainerLimit) return 0;

    Indexes indexes;
    KV_TRY(ListContainers(token->driver, app, indexes));
    // With a limit of 10, nothing is deleted while 9 or fewer containers are listed.
    if (indexes.size() < info.containerCount) return 0;
    for (const u32 index : indexes) KV_TRY(DeleteUnlessItHolds(token->driver, {app, index}, SLOT_PART_CERT));
    return 0;
}

u32 KV_API CustAfterCntWriteCert(SlotCntHandle handle, u32 keySpec, const u8* cert, u32 certLen) {
    const CntRef written(handle);
    TokenContext* token = nullptr;
    KV_TRY(CustGetTokenContext(written.slot, &token));
    Indexes indexes;
    KV_TRY(ListContainers(token->driver, written, indexes));
    for (const u32 index : indexes) {
        // The container just written holds this very certificate and would match itself: without
        // the test, its new signature pair would be deleted.
        if (index != written.index) {
            KV_TRY(DeletePredecessors(token->driver, {written, index}, keySpec, {cert, certLen}));
        }
    }
    return 0;
}
