#include "custom/transaction_xml.h"

#include <algorithm>

#include "common/crypto/sm2.h"
#include "common/text.h"
#include "common/xml.h"

namespace {

constexpr u32 kMaxRootChildren = 32;
constexpr std::string_view kSignerId = kSm2DefaultUserId;
constexpr u32 kNotATransaction = SLOT_E_HASH_STATE;

using Elements = std::vector<TiXmlNode*>;

u32 GetChildren(TiXmlNode* node, u32 atLeast, Elements& children) {
    u32 count = 0;
    KV_TRY(KvXmlGetChildElements(node, nullptr, &count));
    if (count < atLeast) return kNotATransaction;
    children.resize(count);
    return KvXmlGetChildElements(node, children.data(), &count);
}

bool IsNamed(TiXmlNode* element, const char* wanted) {
    const char* name = nullptr;
    return KvXmlGetName(element, &name) == 0 && KvStrICmpA(name, wanted) == 0;
}

// Of the last element of that name; NULL when there is none.
const char* TextOfLast(const Elements& elements, const char* name) {
    const char* found = nullptr;
    for (TiXmlNode* element : elements) {
        const char* text = nullptr;
        if (IsNamed(element, name) && KvXmlGetText(element, &text) == 0) found = text ? text : "";
    }
    return found;
}

u32 AppendLine(TiXmlNode* line, HashDisplayInfo& out) {
    if (!IsNamed(line, "M")) return kNotATransaction;
    Elements parts;
    KV_TRY(GetChildren(line, 2, parts));
    for (const char* piece : {TextOfLast(parts, "k"), TextOfLast(parts, "v"), "<BR>"}) {
        if (!piece) return kNotATransaction;
        KvStrCatA(out.displayText, sizeof(out.displayText), piece);
    }
    return 0;
}

u32 ReadTransaction(ByteSpan data, HashDisplayInfo& out) {
    if (data.empty()) return kNotATransaction;
    KvXmlDocumentPtr document;
    KV_TRY(KvXmlParseDocument(AsText(data).data(), Size32(data), Out(document)));
    KV_TRY(KvXmlGetEncoding(KvXmlNodeOf(document.get()), &out.charset));

    TiXmlNode* root = nullptr;
    KV_TRY(KvXmlFirstChild(document.get(), "T", &root));
    if (!root) KV_TRY(KvXmlFirstChild(document.get(), "t", &root));
    if (!root) return kNotATransaction;

    Elements groups;
    KV_TRY(GetChildren(root, 1, groups));
    if (groups.size() > kMaxRootChildren) return kNotATransaction;
    for (TiXmlNode* group : groups) {
        if (!IsNamed(group, "D")) continue;
        Elements lines;
        KV_TRY(GetChildren(group, 1, lines));
        for (TiXmlNode* line : lines) KV_TRY(AppendLine(line, out));
    }
    return 0;
}

}  // namespace

u32 KV_API CustParseTransactionXml(u32 /*slot*/, u32 hashAlg, const u8* data, u32 dataLen, HashDisplayInfo* out) {
    *out = {.hashAlg = hashAlg,
            .data = data,
            .dataLen = dataLen,
            .dataType = HASH_DATA_TRANSACTION,
            .charset = kNoCharset,
            .useSm2Z = 1,
            .signerIdLen = Size32(kSignerId)};
    std::ranges::copy(TextBytes(kSignerId), out->signerId);
    if (CatchNoMemory(KV_E_NO_MEMORY, [&] { return ReadTransaction({data, dataLen}, *out); }) == 0) return 0;

    out->dataType = HASH_DATA_PLAIN;
    // Of plain data the computer hashes as much as it can, except that SM3 begins with the key's Z value.
    out->displayOffset = hashAlg == KV_HASH_SM3 ? 0 : dataLen;
    std::ranges::fill(out->displayText, '\0');
    return 0;
}
