/* Signs a payment order with an SM2 key through the SKF functions. The key shows the order and waits for its button.
 *
 *     ./dev with-key --pin 246810 -- build/win32/examples/skf_sign.exe 246810
 */
#include <stdio.h>
#include <stdlib.h>

#include <kvtoken/skf.h>

static const char kOrder[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><T><D>"
    "<M><k>Payee: </k><v>Ada Lovelace</v></M>"
    "<M><k>Amount: </k><v>1,250.00</v></M>"
    "</D></T>";

/* "@3" asks for a key pair that may use the screen. */
static const char kContainer[] = "@3 SKF example";

#define CHECK(call) Check(call, #call)

static void Check(ULONG result, const char* call) {
    if (result == SAR_OK) return;
    fprintf(stderr, "%s: result %08lX\n", call, result);
    exit(EXIT_FAILURE);
}

/* An SM2 number takes the last 32 bytes of its field. */
static void PrintNumber(const BYTE field[64]) {
    for (int i = 32; i < 64; ++i) printf("%02x", field[i]);
}

int main(int argc, char** argv) {
    char names[1024] = "";
    ULONG size = sizeof(names);
    CHECK(SKF_EnumDev(TRUE, names, &size));
    if (argc != 2 || size == 0) {
        fprintf(stderr, "Plug in a key, and give its PIN as the only argument.\n");
        return EXIT_FAILURE;
    }

    DEVHANDLE device;
    HAPPLICATION application;
    ULONG triesLeft;
    CHECK(SKF_ConnectDev(names, &device));
    size = sizeof(names);
    CHECK(SKF_EnumApplication(device, names, &size));
    CHECK(SKF_OpenApplication(device, names, &application));
    CHECK(SKF_VerifyPIN(application, USER_TYPE, argv[1], &triesLeft));

    HCONTAINER container;
    ECCPUBLICKEYBLOB key;
    if (SKF_OpenContainer(application, kContainer, &container) != SAR_OK) {
        CHECK(SKF_CreateContainer(application, kContainer, &container));
        CHECK(SKF_GenECCKeyPair(container, SGD_SM2_1, &key));
    }
    size = sizeof(key);
    CHECK(SKF_ExportPublicKey(container, TRUE, (BYTE*)&key, &size));

    /* No public key is given here: the signature then gets its Z from the key, which can so read the order. */
    HANDLE hash;
    BYTE digest[32];
    ECCSIGNATUREBLOB signature;
    size = sizeof(digest);
    CHECK(SKF_DigestInit(device, SGD_SM3, NULL, NULL, 0, &hash));
    CHECK(SKF_Digest(hash, (const BYTE*)kOrder, sizeof(kOrder) - 1, digest, &size));
    CHECK(SKF_ECCSignHash(container, TRUE, hash, &signature));
    CHECK(SKF_DisConnectDev(device));

    printf("message: %s\npublic key: 04", kOrder);
    PrintNumber(key.XCoordinate);
    PrintNumber(key.YCoordinate);
    printf("\nsignature: ");
    PrintNumber(signature.r);
    PrintNumber(signature.s);
    printf("\n");
    return EXIT_SUCCESS;
}
