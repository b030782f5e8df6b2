/*
 * Checks how a message about to be hashed is sorted into a transaction with text to display, plain
 * data, or something that may not be signed. Parse makes the call and insists that it succeeds
 * whichever kind comes out, so the verdict lies in dataType and not in the result code. Each test
 * covers one of the three kinds, with bodies put behind a shared GBK declaration.
 */
#include "custom/transaction_xml.h"

#include <gtest/gtest.h>

#include <string>

#include "common/xml.h"

namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"GBK\"?>";
const std::string kLine = "<M><k>To:</k><v>Li</v></M>";

// The length is passed along, so a zero byte inside the message reaches the parser.
HashDisplayInfo Parse(const std::string& message, u32 hashAlg = KV_HASH_SHA256) {
    HashDisplayInfo info;
    EXPECT_EQ(CustParseTransactionXml(1, hashAlg, TextBytes(message).data(), Size32(message), &info), 0u);
    return info;
}

std::string Groups(u32 count) {
    std::string groups;
    while (count-- != 0) groups += "<D>" + kLine + "</D>";
    return groups;
}

TEST(TransactionXml, EachEntryIsALineOfLabelAndValue) {
    // Tag names match in either case, k and v may come in either order, and elements outside D or
    // unknown within M are not shown. A comment before the text or a CDATA section that is the
    // whole value reads only one way and is accepted.
    const std::pair<std::string, const char*> cases[] = {
        {"<T><D>" + kLine + "</D><X>hidden</X><d><m><V>2</V><x/><K>Sum:</K></m></d></T>", "To:Li<BR>Sum:2<BR>"},
        {"<t><D><M><k>\xD5\xC5 &amp;</k><v/></M></D></t>\r\n", "\xD5\xC5 &<BR>"},
        {"<T><D><M><k><!-- whole -->To:</k><v><![CDATA[<Li>]]></v></M></D></T>", "To:<Li><BR>"},
        {"<T><X/></T>", ""},
    };
    for (const auto& [body, text] : cases) {
        const HashDisplayInfo info = Parse(kDeclaration + body);
        EXPECT_EQ(std::tuple(info.dataType, info.charset, info.displayOffset),
                  std::tuple(HASH_DATA_TRANSACTION, KV_XML_GBK, 0u));
        EXPECT_STREQ(info.displayText, text);
        EXPECT_EQ(AsText({info.signerId, info.signerIdLen}), "1234567812345678");
    }
    // 32 groups are the most that count as a transaction; the next test shows 33 falling back to
    // plain data.
    EXPECT_EQ(Parse(kDeclaration + "<T>" + Groups(32) + "</T>").dataType, HASH_DATA_TRANSACTION);

    const std::string longLine = "<T><D><M><k/><v>" + std::string(3000, 'x') + "</v></M></D></T>";
    // Longer text is cut at 2047 characters, and here the closing <BR> is lost with the rest.
    EXPECT_EQ(Parse(kDeclaration + longLine).displayText, std::string(2047, 'x'));
}

TEST(TransactionXml, AnythingElseIsPlainDataWithoutText) {
    // Each entry breaks one condition, such as the missing declaration, a root other than T, an
    // empty D, a stranger inside D, or a label without a value.
    const std::string cases[] = {
        "",
        "plain",
        "<T>" + Groups(1) + "</T>",
        kDeclaration + "<R>" + Groups(1) + "</R>",
        kDeclaration + "<T/>",
        kDeclaration + "<T>" + Groups(33) + "</T>",
        kDeclaration + "<T>" + Groups(1) + "<D/></T>",
        kDeclaration + "<T><D>" + kLine + "<N/></D></T>",
        kDeclaration + "<T><D><M><k>a</k></M></D></T>",
        kDeclaration + "<T>" + Groups(1),
    };
    for (const std::string& message : cases) {
        const HashDisplayInfo info = Parse(message);
        // With the default SHA-256 the offset equals the message's length, while SM3 gives 0 for
        // the same message.
        EXPECT_EQ(std::tuple(info.dataType, info.displayOffset), std::tuple(HASH_DATA_PLAIN, Size32(message)))
            << message;
        EXPECT_STREQ(info.displayText, "");
        EXPECT_EQ(Parse(message, KV_HASH_SM3).displayOffset, 0u);
    }
}

// A reader that takes the first of two values, or the text behind a comment, or what follows the document, would
// read another transaction than the one shown.
TEST(TransactionXml, WhatReadsTwoWaysIsNotSignable) {
    const std::string shown = "<T><D>" + kLine + "</D></T>";
    // The zero byte is added as a string of length 1, because a literal "\0" would append nothing.
    // The unclosed second document shows that trailing data counts even when it would not parse,
    // though the same damage to a lone document makes it plain.
    const std::string cases[] = {
        "<T><D><M><k>To:</k><v>Wang</v><v>Li</v></M></D></T>",
        "<T><D><M><k>a</k><k>b</k></M></D></T>",
        shown + shown,
        "<X/>" + shown,
        shown + "Wang",
        shown + "<!-- Wang -->",
        shown + "<T><D><M><k>To:</k><v>Wang</v></M></D>",
        shown + std::string(1, '\0') + "<T><D><M><k>To:</k><v>Wang</v></M></D></T>",
        "<T><D><M><k>To:</k><v>L<!-- -->i</v></M></D></T>",
        "<T><D><M><k>To:</k><v>L<![CDATA[i]]></v></M></D></T>",
        "<T><D><M><k>To:</k><v>L<b/>i</v></M></D></T>",
    };
    for (const std::string& body : cases) {
        const HashDisplayInfo info = Parse(kDeclaration + body);
        EXPECT_EQ(info.dataType, HASH_DATA_UNSIGNABLE) << body;
        EXPECT_STREQ(info.displayText, "");
    }
}

}  // namespace
