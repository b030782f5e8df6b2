#include "sim/card/crypto/digest.h"

#include <openssl/sha.h>

#include <algorithm>

#include "sim/card/crypto/libcrypto.h"
#include "sim/card/wire.h"

namespace sim::chip {
namespace {

size_t StateSize(const EVP_MD* hash) {
    return EVP_MD_type(hash) == NID_sha384 ? SHA512_DIGEST_LENGTH : DigestSize(hash);
}

void LoadWideState(SHA512_CTX& context, ByteView state, uint64_t bits) {
    Reader reader(state);
    for (auto& word : context.h) {
        const uint64_t high = reader.U32();
        word = high << 32 | reader.U32();
    }
    context.Nl = bits;
}

// The contexts of MD5, SHA-1, SHA-256 and SM3 all begin with the chaining words and the two halves of the bit count.
void LoadNarrowState(uint32_t* context, ByteView state, bool littleEndian, uint64_t bits) {
    for (Reader reader(state); !reader.AtEnd();) {
        Bytes word = Copy(reader.Take(sizeof(uint32_t)));
        if (littleEndian) std::ranges::reverse(word);
        *context++ = Reader(word).U32();
    }
    context[0] = static_cast<uint32_t>(bits);
    context[1] = static_cast<uint32_t>(bits >> 32);
}

}  // namespace

size_t DigestSize(const EVP_MD* hash) {
    return static_cast<size_t>(EVP_MD_size(hash));
}

size_t BlockSize(const EVP_MD* hash) {
    return static_cast<size_t>(EVP_MD_block_size(hash));
}

Bytes Digest(const EVP_MD* hash, ByteView data) {
    Bytes digest(DigestSize(hash));
    Check(EVP_Digest(data.data(), data.size(), digest.data(), nullptr, hash, nullptr));
    return digest;
}

Bytes FinishDigest(const EVP_MD* hash, ByteView state, uint32_t hashed, ByteView data) {
    const int type = EVP_MD_type(hash);
    Require(type != NID_md5_sha1 && state.size() == StateSize(hash) && hashed % BlockSize(hash) == 0, Sw::BadHashState);

    // A provider hides its context. A copy of the built-in method runs the same code on a context within our reach.
    const auto method = Own(EVP_MD_meth_dup(hash), EVP_MD_meth_free);
    Check(EVP_MD_meth_set_app_datasize(method.get(), sizeof(SHA512_CTX)));
    const auto context = Own(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    Check(EVP_DigestInit_ex(context.get(), method.get(), nullptr));
    void* const running = EVP_MD_CTX_md_data(context.get());
    const uint64_t bits = uint64_t{hashed} * 8;
    if (state.size() == SHA512_DIGEST_LENGTH) {
        LoadWideState(*static_cast<SHA512_CTX*>(running), state, bits);
    } else {
        LoadNarrowState(static_cast<uint32_t*>(running), state, type == NID_md5, bits);
    }

    Bytes digest(DigestSize(hash));
    Check(EVP_DigestUpdate(context.get(), data.data(), data.size()));
    Check(EVP_DigestFinal_ex(context.get(), digest.data(), nullptr));
    return digest;
}

}  // namespace sim::chip
