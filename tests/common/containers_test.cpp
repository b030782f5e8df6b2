// Lists, the append buffer, TLV trees and XML documents.
#include <set>

#include <gtest/gtest.h>

#include "common/append_buffer.h"
#include "common/endian.h"
#include "common/list.h"
#include "common/tlv.h"
#include "common/xml.h"
#include "tests/support/bytes.h"
#include "tests/support/fake_random.h"

namespace {

u32 ValueOf(const void* element) {
    return *static_cast<const u32*>(element);
}

void* KV_API CopyNumber(const void* element) {
    // Zero stands for a copy that fails, which the list has to report as KV_E_NO_MEMORY.
    return ValueOf(element) == 0 ? nullptr : new u32(ValueOf(element));
}

void KV_API FreeNumber(void* element) {
    delete static_cast<u32*>(element);
}

int KV_API CompareNumbers(const void* element, const void* key) {
    // Only zero against nonzero matters: zero means a match, and no order is implied.
    return ValueOf(element) != ValueOf(key);
}

// Matches every element as odd or even as the key, so one KvListRemoveAll call can hit several.
int KV_API CompareParity(const void* element, const void* key) {
    return ValueOf(element) % 2 != ValueOf(key) % 2;
}

std::vector<u32> Walk(KvList* list) {
    std::vector<u32> values;
    // A null element starts the walk, and each element found is the starting point for the next
    // step.
    for (void* element = nullptr; KvListGetNext(list, element, &element) == 0;) values.push_back(ValueOf(element));
    return values;
}

TEST(List, OwnsCopiesAndKeepsTheNewestFirst) {
    KvListPtr list;
    ASSERT_EQ(KvListCreate(Out(list), CopyNumber, FreeNumber, CompareNumbers), 0u);
    for (u32 value : {1u, 2u, 3u, 4u, 5u}) ASSERT_EQ(KvListPushFront(list.get(), &value), 0u);
    u32 key = 0;
    EXPECT_EQ(KvListPushFront(list.get(), &key), KV_E_NO_MEMORY);

    key = 3;
    void* found = nullptr;
    ASSERT_EQ(KvListFind(list.get(), &key, &found), 0u);
    EXPECT_EQ(ValueOf(found), 3u);
    // The walk knows elements by address. This key equals the stored 3 but is not the list's own
    // copy, so it is not found, while KvListRemove below goes by the compare callback.
    EXPECT_EQ(KvListGetNext(list.get(), &key, &found), KV_E_NOT_FOUND);
    EXPECT_EQ(KvListRemove(list.get(), &key), 0u);
    EXPECT_EQ(KvListRemove(list.get(), &key), KV_E_NOT_FOUND);
    EXPECT_EQ(Walk(list.get()), (std::vector<u32>{5, 4, 2, 1}));
    // The key is still 3, so the odd 5 and 1 leave. With neither key nor callback, the call
    // further down empties the list.
    EXPECT_EQ(KvListRemoveAll(list.get(), &key, CompareParity), 0u);
    EXPECT_EQ(Walk(list.get()), (std::vector<u32>{4, 2}));
    EXPECT_EQ(KvListRemoveAll(list.get(), nullptr, nullptr), 0u);
    EXPECT_EQ(KvListGetNext(list.get(), nullptr, &found), KV_E_END_OF_LIST);
}

// KvListCreate is given no callback that says where an element keeps its handle, so this layout is
// part of what the handle functions rely on. Keep the handle first.
struct Tagged {
    u32 handle;
    u32 payload;
};

void* KV_API CopyTagged(const void* element) {
    return new Tagged(*static_cast<const Tagged*>(element));
}

void KV_API FreeTagged(void* element) {
    delete static_cast<Tagged*>(element);
}

// Gives 0 for a handle that is not found, which is unambiguous because the payloads start at 1.
u32 PayloadOf(KvList* list, u32 handle) {
    void* found = nullptr;
    return KvListFindHandle(list, handle, &found) == 0 ? static_cast<Tagged*>(found)->payload : 0;
}

TEST(List, ManyHandlesStayUniqueAndAreFoundAndRemovedByHandle) {
    KvListPtr list;
    ASSERT_EQ(KvListCreate(Out(list), CopyTagged, FreeTagged, nullptr), 0u);
    constexpr u32 kCount = 5000;
    std::vector<u32> handles;
    std::set<u32> values;
    for (u32 i = 1; i <= kCount; ++i) {
        u32 value = 0;
        ASSERT_EQ(KvListNewHandle(list.get(), &value), 0u);
        ASSERT_NE(value, 0u);
        ASSERT_LT(value, kHandleValueMask);
        ASSERT_TRUE(values.insert(value).second);
        // The new value fills the low bits and the tag goes above them. The shift binds tighter
        // than the |, and the value stays below kHandleValueMask, so the two parts do not mix.
        Tagged record{value | (i % 7) << kHandleTagShift, i};
        ASSERT_EQ(KvListPushFront(list.get(), &record), 0u);
        handles.push_back(record.handle);
    }
    for (u32 i = 0; i < kCount; ++i) {
        ASSERT_EQ(PayloadOf(list.get(), handles[i]), i + 1);
        // Flips the lowest tag bit and leaves the value alone, so a lookup that ignored the tag
        // would find the record and fail here.
        ASSERT_EQ(PayloadOf(list.get(), handles[i] ^ 1u << kHandleTagShift), 0u) << "another tag is another handle";
    }
    // Even indexes hold odd payloads, as payload is index + 1. What remains is 5000, 4998 and so
    // on down to 2.
    for (u32 i = 0; i < kCount; i += 2) ASSERT_EQ(KvListRemoveHandle(list.get(), handles[i]), 0u);
    EXPECT_EQ(KvListRemoveHandle(list.get(), handles[0]), KV_E_NOT_FOUND);

    std::vector<u32> walked;
    for (void* element = nullptr; KvListGetNext(list.get(), element, &element) == 0;) {
        walked.push_back(static_cast<Tagged*>(element)->payload);
    }
    std::vector<u32> expected;
    for (u32 payload = kCount; payload >= 2; payload -= 2) expected.push_back(payload);
    EXPECT_EQ(walked, expected) << "the newest first, and only those left";
    for (u32 i = 0; i < kCount; ++i) EXPECT_EQ(PayloadOf(list.get(), handles[i]), i % 2 == 0 ? 0 : i + 1);
}

TEST(List, AWalkGoesOnWhileElementsLeave) {
    KvListPtr list;
    ASSERT_EQ(KvListCreate(Out(list), CopyNumber, FreeNumber, CompareNumbers), 0u);
    for (u32 value = 1; value <= 10; ++value) ASSERT_EQ(KvListPushFront(list.get(), &value), 0u);
    std::vector<u32> seen;
    for (void* element = nullptr; KvListGetNext(list.get(), element, &element) == 0;) {
        seen.push_back(ValueOf(element));
        // Names the element the walk would reach next. At 10 this removes 9, and the step from 10
        // must then land on 8. The number is copied because the compare callback reads the key
        // during the removal.
        const u32 next = ValueOf(element) - 1;
        if (next % 2 == 1) {
            EXPECT_EQ(KvListRemove(list.get(), &next), 0u);
        }
    }
    EXPECT_EQ(seen, (std::vector<u32>{10, 8, 6, 4, 2}));
    EXPECT_EQ(Walk(list.get()), seen);

    // The element at hand leaves once the walk has its next step.
    seen.clear();
    void* element = nullptr;
    for (u32 result = KvListGetNext(list.get(), nullptr, &element); result == 0;) {
        void* leaving = std::exchange(element, nullptr);
        // The step comes first, as the removal below frees the element it starts from. At the last
        // element it fails and leaves element null, which ends the loop after this round.
        result = KvListGetNext(list.get(), leaving, &element);
        seen.push_back(ValueOf(leaving));
        EXPECT_EQ(KvListRemove(list.get(), leaving), 0u);
        void* after = nullptr;
        // By now leaving is a stale address. The list must answer that it does not know it, or
        // that the list has ended once nothing is left.
        EXPECT_EQ(KvListGetNext(list.get(), leaving, &after), result == 0 ? KV_E_NOT_FOUND : KV_E_END_OF_LIST);
    }
    EXPECT_EQ(seen, (std::vector<u32>{10, 8, 6, 4, 2}));
    EXPECT_EQ(KvListGetNext(list.get(), nullptr, &element), KV_E_END_OF_LIST);
}

// A free callback receives just the element, so the list it calls back into has to be reachable
// from here.
KvList* partners = nullptr;

// An odd number takes the even one above it along.
void KV_API FreeWithPartner(void* element) {
    const u32 partner = ValueOf(element) + 1;
    // The partner is even, so its own callback removes nothing further and the nesting stops at
    // one level. The element is freed last because its value is still read here.
    if (ValueOf(element) % 2 == 1) KvListRemove(partners, &partner);
    FreeNumber(element);
}

TEST(List, AFreeCallbackMayRemoveOthers) {
    KvListPtr list;
    ASSERT_EQ(KvListCreate(Out(list), CopyNumber, FreeWithPartner, CompareNumbers), 0u);
    partners = list.get();
    for (u32 value : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 10u, 12u}) ASSERT_EQ(KvListPushFront(list.get(), &value), 0u);
    const u32 three = 3;
    // Takes 4 along with 3. In newest-first order the partner stands directly in front, so the
    // list loses a neighbour in the middle of its own removal.
    EXPECT_EQ(KvListRemove(list.get(), &three), 0u);
    EXPECT_EQ(Walk(list.get()), (std::vector<u32>{12, 10, 8, 7, 6, 5, 2, 1}));
    // Removing 7, 5 and 1 also takes 8, 6 and 2; 10 and 12 have no odd partner and stay.
    EXPECT_EQ(KvListRemoveAll(list.get(), &three, CompareParity), 0u);
    EXPECT_EQ(Walk(list.get()), (std::vector<u32>{12, 10}));
    // The list outlives this line and frees what is left when it goes out of scope. That works
    // because only even numbers remain; an odd one would call KvListRemove with a null list.
    partners = nullptr;
}

TEST(AppendBuffer, GrowsInStepsWhileSmallAndByHalvesWhenLarge) {
    KvAppendBufferPtr buffer;
    ASSERT_EQ(KvAppendBufferCreate(Out(buffer)), 0u);
    ASSERT_EQ(KvAppendBufferAppend(buffer.get(), "abc", 3), 0u);
    EXPECT_EQ(buffer->capacity, 30u);
    Bytes expected = Hex("616263");
    const Bytes piece = RandomBytes(500);
    int growths = 0;
    for (int i = 0; i < 8000; ++i) {
        const u32 before = buffer->capacity;
        ASSERT_EQ(KvAppendBufferAppend(buffer.get(), piece.data(), 500), 0u);
        // The first 500 bytes exceed the 30 available, and the capacity grows by a step of 4096.
        ASSERT_TRUE(i > 0 || buffer->capacity == 30 + 4096);
        growths += buffer->capacity != before;
        expected.insert(expected.end(), piece.begin(), piece.end());
    }
    // The loop appends 4,000,000 bytes, which would take over 900 growths in steps of 4096 alone.
    EXPECT_LT(growths, 30);
    // The length is 4,000,003 by now, so a 32-bit sum would wrap to 4,000,001 and seem to fit. The
    // refusal has to come before the copy, as piece holds only 500 bytes.
    EXPECT_EQ(KvAppendBufferAppend(buffer.get(), piece.data(), UINT32_MAX - 1), KV_E_NO_MEMORY);

    // Two zero bytes follow the data without counting in its length, and the comparison below
    // includes them.
    expected.resize(expected.size() + 2);
    const u8* data = KvAppendBufferData(buffer.get());
    EXPECT_TRUE(Bytes(data, data + KvAppendBufferLength(buffer.get()) + 2) == expected);
}

// The codec demands a header reader, but these tests only build and encode trees.
u8 KV_API NoHeader(const u8*, u32, u32*, u32*, u32*) {
    return 0;
}

// Serves for tags and lengths alike, so both must stay below 256 here. A null out asks for the
// size alone.
u8 KV_API OneByte(u32 value, u8* out) {
    if (out) *out = static_cast<u8>(value);
    return 1;
}

class Tlv : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(KvTlvCodecCreate(NoHeader, OneByte, OneByte, Out(codec_)), 0u); }

    KvTlvNode* Node(u32 tag, const Bytes& value) {
        KvTlvNode* node = nullptr;
        EXPECT_EQ(KvTlvNodeCreate(codec_.get(), tag, Size32(value), value.data(), &node), 0u);
        return node;
    }

    KvTlvNode* Parent(u32 tag, KvTlvNode* child) {
        KvTlvNode* node = Node(tag, {});
        node->firstChild = child;
        // The link is made by hand, so the length is too, and it covers a single child. For 0101AA
        // it is 2 + 1 = 3, and for a parent above that 2 + 3 = 5.
        node->length = child->headerLength + child->length;
        child->parent = node;
        return node;
    }

    Bytes EncodeAndFree(KvTlvNode* first) {
        u32 len = 0;
        EXPECT_EQ(KvTlvEncode(codec_.get(), first, nullptr, &len), 0u);
        // Allocates the full length and then lowers len by one to provoke the refusal. That
        // refusal leaves len as it was, so the increment below restores the exact size.
        Bytes bytes(len--);
        EXPECT_EQ(KvTlvEncode(codec_.get(), first, bytes.data(), &len), KV_E_BUFFER_TOO_SMALL);
        EXPECT_EQ(++len, bytes.size());
        EXPECT_EQ(KvTlvEncode(codec_.get(), first, bytes.data(), &len), 0u);
        KvTlvNodeFree(&first);
        return bytes;
    }

    KvTlvCodecPtr codec_;
};

TEST_F(Tlv, MovingNodesCorrectsTheLengthsOfBothFamilies) {
    KvTlvNode* staying = Node(1, Hex("AA"));
    KvTlvNode* moving = Node(2, Hex("BBBB"));
    KvTlvNode* host = Node(4, Hex("DD"));
    KvTlvNode* from = Parent(0x10, Parent(0x11, staying));
    KvTlvNode* to = Parent(0x20, host);
    ASSERT_EQ(KvTlvAppendSibling(codec_.get(), staying, moving), 0u);
    // Goes to the end of the row, behind moving, not directly behind staying.
    ASSERT_EQ(KvTlvAppendSibling(codec_.get(), staying, Node(3, {})), 0u);
    // The node brings along the siblings that follow it, here the empty node 3. The old parents
    // drop from 9 and 11 to 3 and 5, and the new one grows from 3 to 3 + 4 + 2 = 9. The repeated
    // call must change nothing.
    ASSERT_EQ(KvTlvAppendSibling(codec_.get(), host, moving), 0u);
    ASSERT_EQ(KvTlvAppendSibling(codec_.get(), host, moving), 0u);
    EXPECT_EQ(EncodeAndFree(from), Hex("1005 1103 0101AA"));
    EXPECT_EQ(EncodeAndFree(to), Hex("2009 0401DD 0202BBBB 0300"));
}

TEST_F(Tlv, RefusesAnIncompleteCodecAndALengthWithoutValue) {
    KvTlvCodec* codec = nullptr;
    KvTlvNode* node = nullptr;
    EXPECT_EQ(KvTlvCodecCreate(nullptr, OneByte, OneByte, &codec), KV_E_INVALID_PARAM);
    EXPECT_EQ(KvTlvNodeCreate(codec_.get(), 1, 3, nullptr, &node), KV_E_INVALID_PARAM);
}

// From a heap copy without a NUL, so that the sanitizers see any read beyond it.
u32 Parse(const std::string& text, KvXmlDocumentPtr& document) {
    const std::vector<char> exact(text.begin(), text.end());
    return KvXmlParseDocument(exact.data(), Size32(exact), Out(document));
}

std::string Repeat(const std::string& text, u32 count) {
    std::string result;
    while (count-- != 0) result += text;
    return result;
}

TEST(Xml, WalksElementsAndSkipsOtherNodes) {
    KvXmlDocumentPtr document;
    // The quoted > must not end the tag, nor the <x> in the comment count as an element. The
    // unquoted c ends before the />, and the loose text between the elements is no child element.
    ASSERT_EQ(Parse("<T a='>'><!-- <x> --><k>1 &lt; 2</k>text<v b=c/><w><![CDATA[<y>]]></w ></T>", document), 0u);
    TiXmlNode* root = nullptr;
    ASSERT_EQ(KvXmlFirstChild(document.get(), "T", &root), 0u);
    TiXmlNode* children[3];
    u32 count = 2;
    EXPECT_EQ(KvXmlGetChildElements(root, children, &count), KV_E_BUFFER_TOO_SMALL);
    // The refusal leaves count at 2 instead of reporting the number needed.
    ASSERT_EQ(++count, 3u);
    ASSERT_EQ(KvXmlGetChildElements(root, children, &count), 0u);

    const char* expected[][2] = {{"k", "1 < 2"}, {"v", nullptr}, {"w", "<y>"}};
    for (u32 i = 0; i < count; ++i) {
        const char* name = nullptr;
        const char* text = nullptr;
        EXPECT_EQ(KvXmlGetName(children[i], &name) | KvXmlGetText(children[i], &text), 0u);
        EXPECT_STREQ(name, expected[i][0]);
        EXPECT_STREQ(text, expected[i][1]);
    }
}

TEST(Xml, TheEncodingComesFromALeadingDeclaration) {
    const std::pair<const char*, u32> cases[] = {
        {"<?xml version='1.0' encoding='GBK'?><T/>", KV_XML_GBK},
        {"\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?><T/>", KV_XML_UTF8},
        {"<?xml version='1.0' encoding='latin1'?><T/>", KV_XML_OTHER_ENCODING},
        {"<?xml version='1.0'?><T/>", KV_E_BAD_DATA},
        {"<!-- --><?xml version='1.0' encoding='GBK'?><T/>", KV_E_BAD_DATA},
    };
    for (const auto& [text, expected] : cases) {
        KvXmlDocumentPtr document;
        ASSERT_EQ(Parse(text, document), 0u) << text;
        u32 encoding = 0;
        const u32 result = KvXmlGetEncoding(KvXmlNodeOf(document.get()), &encoding);
        // Folds the result code and the encoding into one number, so each case needs a single
        // expected value. A declaration that names no encoding, or that comes after a comment,
        // parses but yields KV_E_BAD_DATA.
        EXPECT_EQ(result != 0 ? result : encoding, expected) << text;
    }
}

TEST(Xml, NestingEndsAtSixtyFour) {
    KvXmlDocumentPtr document;
    // The empty <b/> counts as a level of its own: depth 64 is 63 times <a> around it.
    const auto nested = [](u32 depth) { return Repeat("<a>", depth - 1) + "<b/>" + Repeat("</a>", depth - 1); };
    EXPECT_EQ(Parse(nested(64), document), 0u);
    EXPECT_EQ(Parse(nested(65), document), KV_E_XML_PARSE);
    EXPECT_EQ(Parse(nested(100'000), document), KV_E_XML_PARSE);
    // 2000 elements side by side: the depth has to fall again after </a> and after <b/>, or this
    // flat text would pass the limit.
    EXPECT_EQ(Parse("<T>" + Repeat("<a></a><b/>", 1000) + "</T>", document), 0u);
}

TEST(Xml, HiddenEndTagsAndBrokenCharactersDoNotFoolTheParser) {
    // Declares UTF-8, so that the lead bytes below announce longer characters: E0 claims the two
    // bytes after it, and C2 the closing quote.
    const std::string declaration = "<?xml version='1.0' encoding='UTF-8'?>";
    KvXmlDocumentPtr document;
    for (const char* level : {"<a><!-- </a> -->", "<a b='/></a>'>", "<a><![CDATA[</a>]]>", "<a>\xE0</a>",
                              "<a><?xml encoding='></a>'?>", "<a b='\xC2'/>'>", "<a>&#</a>#1;"}) {
        // Each level shows something that looks like its end but may not be one. A depth count
        // that believed it would stay near zero while the elements pile up.
        EXPECT_EQ(Parse(declaration + Repeat(level, 100'000), document), KV_E_XML_PARSE) << level;
    }
    EXPECT_EQ(Parse(declaration + "<a>\xF0", document), KV_E_XML_PARSE);
}

// Unpatched, TinyXML meets an assertion in a cut declaration, and loops on a cut character when it counts columns.
TEST(Xml, ATextCutAnywhereIsRefusedOrRead) {
    const std::string text =
        "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8' ?><!DOCTYPE a><a b = '&#x41;' c=d >"
        "\xEF\xBF\xBD&amp;<!-- e --><![CDATA[f]]><g /></a >";
    KvXmlDocumentPtr document;
    // Cuts after each byte, so also inside the byte order mark and the three-byte character.
    for (size_t size = 1; size < text.size(); ++size) {
        const u32 result = Parse(text.substr(0, size), document);
        // Some beginnings are readable texts, so either answer will do; a crash, a hang or any
        // other code will not.
        EXPECT_TRUE(result == 0 || result == KV_E_XML_PARSE) << size;
    }
    EXPECT_EQ(Parse(text, document), 0u);
}

}  // namespace
