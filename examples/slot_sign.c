/* Signs a payment order with an SM2 key through the Slot API. The key shows the order and waits for its button.
 *
 *     ./dev with-key --pin 246810 -- build/win32/examples/slot_sign.exe
 */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <kvtoken/slot.h>

static const char kOrder[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><T><D>"
    "<M><k>Payee: </k><v>Ada Lovelace</v></M>"
    "<M><k>Amount: </k><v>1,250.00</v></M>"
    "</D></T>";

static SlotFunctionList api = {.cbSize = sizeof(api)};

static void Check(uint32_t result, const char* step) {
    if (result == 0) return;
    fprintf(stderr, "%s: result %08X\n", step, result);
    exit(EXIT_FAILURE);
}

static void PrintHex(const uint8_t* bytes, uint32_t len) {
    for (uint32_t i = 0; i < len; ++i) printf("%02x", bytes[i]);
}

/* The example's own container, with a new key pair the first time. */
static SlotCntHandle OpenContainer(SlotId slot) {
    SlotCntHandle cnt;
    const uint32_t found = api.SlotCntFind(slot, "example", &cnt);
    if (found != SLOT_E_CNT_NOT_FOUND) {
        Check(found, "finding the container");
        return cnt;
    }
    Check(api.SlotCntCreate(slot, "example", &cnt), "creating the container");
    Check(api.SlotCntGenKey(cnt, SLOT_KEYSPEC_SIGNATURE, SLOT_KEYGEN_ECC, 256, SLOT_SIGN_MODE_ALL), "generating a key");
    return cnt;
}

int main(void) {
    const FARPROC entry = GetProcAddress(LoadLibraryA("kvtoken.dll"), "SlotGetFunctionList");
    Check(entry ? 0 : GetLastError(), "loading kvtoken.dll");
    Check(((SlotGetFunctionListFn)(void (*)(void))entry)(&api), "getting the functions");
    Check(api.SlotLibInit(), "starting the library");

    /* These two show a dialog where one is needed. A slot also serves as the handle of its key's application. */
    SlotId slot;
    Check(api.SlotUiSelToken(&slot), "choosing a key");
    const SlotUiVerifyParams purpose = {SLOT_UI_BY_POLICY, SLOT_OP_SIGN_TRANSACTION};
    Check(api.SlotUiVerifyPin(slot, SLOT_PIN_USER, &purpose), "verifying the PIN");

    const SlotCntHandle cnt = OpenContainer(slot);
    KvKeyRecord key;
    Check(api.SlotCntReadPubKey2(cnt, SLOT_KEYSPEC_SIGNATURE, &key), "reading the public key");

    /* Feed the message itself, not a digest of it: that is how the key gets to show it. */
    SlotHashHandle hash;
    uint8_t signature[2 * KV_SM2_BYTES];
    uint32_t len = sizeof(signature);
    Check(api.SlotHashInit(slot, KV_HASH_SM3, &hash), "starting the hash");
    Check(api.SlotHashData(hash, (const uint8_t*)kOrder, sizeof(kOrder) - 1, 1), "hashing the order");
    Check(api.SlotCntSignHash(cnt, SLOT_KEYSPEC_SIGNATURE, hash, signature, &len), "signing");
    api.SlotHashRelease(hash);
    api.SlotLibFinal();

    printf("message: %s\npublic key: 04", kOrder);
    PrintHex(key.sm2.x, KV_SM2_BYTES);
    PrintHex(key.sm2.y, KV_SM2_BYTES);
    printf("\nsignature: ");
    PrintHex(signature, len);
    printf("\n");
    return EXIT_SUCCESS;
}
