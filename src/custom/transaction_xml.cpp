#include "custom/transaction_xml.h"

#include <algorithm>

#include "common/crypto/sm2.h"
#include "common/text.h"
#include "common/xml.h"

namespace {

constexpr u32 kMaxRootChildren = 32;
constexpr std::string_view kSignerId = kSm2DefaultUserId;
// Such data is signed as plain data.
constexpr u32 kNotATransaction = KV_E_BAD_DATA;
// A transaction that a reader could take to say another thing than what is shown. It is not signed at all.
constexpr u32 kAmbiguous = SLOT_E_HASH_STATE;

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

// The whole text of the one element of that name. A second one, or text in pieces, reads two ways.
u32 TextOfField(const Elements& elements, const char* name, const char*& text) {
    text = nullptr;
    for (TiXmlNode* element : elements) {
        if (!IsNamed(element, name)) continue;
        if (text || KvXmlGetWholeText(element, &text) != 0) return kAmbiguous;
    }
    return text ? 0 : kNotATransaction;
}

u32 AppendLine(TiXmlNode* line, HashDisplayInfo& out) {
    if (!IsNamed(line, "M")) return kNotATransaction;
    Elements parts;
    KV_TRY(GetChildren(line, 2, parts));
    const char* label = nullptr;
    const char* value = nullptr;
    KV_TRY(TextOfField(parts, "k", label));
    KV_TRY(TextOfField(parts, "v", value));
    for (const char* piece : {label, value, "<BR>"}) KvStrCatA(out.displayText, sizeof(out.displayText), piece);
    return 0;
}

// The transaction's element, which must be the document's only one, with nothing behind it.
u32 FindRoot(TiXmlDocument* document, u32 leftOver, TiXmlNode*& root) {
    KV_TRY(KvXmlFirstChild(document, "T", &root));
    if (!root) KV_TRY(KvXmlFirstChild(document, "t", &root));
    if (!root) return kNotATransaction;
    u32 elements = 0;
    KV_TRY(KvXmlGetChildElements(KvXmlNodeOf(document), nullptr, &elements));
    TiXmlNode* next = nullptr;
    KV_TRY(KvXmlNextSibling(root, &next));
    return elements == 1 && !next && leftOver == 0 ? 0 : kAmbiguous;
}

u32 ReadTransaction(ByteSpan data, HashDisplayInfo& out) {
    if (data.empty()) return kNotATransaction;
    KvXmlDocumentPtr document;
    u32 leftOver = 0;
    KV_TRY(KvXmlParseDocumentLeaving(AsText(data).data(), Size32(data), Out(document), &leftOver));
    KV_TRY(KvXmlGetEncoding(KvXmlNodeOf(document.get()), &out.charset));

    TiXmlNode* root = nullptr;
    KV_TRY(FindRoot(document.get(), leftOver, root));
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
    const u32 reading = CatchNoMemory(KV_E_NO_MEMORY, [&] { return ReadTransaction({data, dataLen}, *out); });
    if (reading == 0) return 0;

    out->dataType = reading == kAmbiguous ? HASH_DATA_UNSIGNABLE : HASH_DATA_PLAIN;
    // Of plain data the computer hashes as much as it can, except that SM3 begins with the key's Z value.
    out->displayOffset = hashAlg == KV_HASH_SM3 ? 0 : dataLen;
    std::ranges::fill(out->displayText, '\0');
    return 0;
}
