// Transaction messages. The scanner that limits their depth must agree with TinyXML on every text.
#include "common/xml.h"

#include <tinyxml.h>

#include <string>

#include "common/text.h"
#include "custom/transaction_xml.h"
#include "tests/fuzz/target.h"
#include "tests/support/transaction.h"

namespace {

// Plain TinyXML recurses for each level, and a level takes at least three bytes.
constexpr size_t kLongestForPlainParser = 8192;

// Counts levels of elements only: a document without elements has depth 0, and <a><b/></a> has 2.
// It recurses once per level, so the tree must not be too deep.
u32 Depth(const TiXmlNode& node) {
    u32 depth = 0;
    for (const TiXmlElement* child = node.FirstChildElement(); child; child = child->NextSiblingElement()) {
        depth = std::max(depth, 1 + Depth(*child));
    }
    return depth;
}

bool PlainParserAccepts(std::string_view text) {
    // It reads past the end of a text that ends inside a character.
    const std::string padded = std::string(text).append(4, '\0');
    TiXmlDocument document;
    // A tab size of 0 turns off TinyXML's tracking of rows and columns.
    document.SetTabSize(0);
    document.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    return !document.Error() && Depth(document) <= kXmlMaxDepth;
}

// Checks the agreement from both sides: an accepted text must be within the limit, and a rejected
// one must be broken or too deep for plain TinyXML as well.
bool Run(ByteSpan input) {
    if (input.empty()) return false;
    const std::string_view text = AsText(input);
    KvXmlDocumentPtr document;
    if (KvXmlParseDocument(text.data(), Size32(text), Out(document)) == 0) {
        Insist(Depth(*document) <= kXmlMaxDepth, "an accepted document is within the limit");
    } else if (text.size() <= kLongestForPlainParser) {
        Insist(!PlainParserAccepts(FieldText(text)), "what TinyXML accepts within the limit is accepted");
    }

    HashDisplayInfo shown;
    // The result does not matter here; whatever it is, the text to show must contain a terminator.
    CustParseTransactionXml(1, KV_HASH_SM3, input.data(), Size32(input), &shown);
    Insist(FieldText(shown.displayText).size() < sizeof(shown.displayText), "the text to show is terminated");
    return document != nullptr;
}

// Opens one level less than the limit. If `inside` is one element deep, the document lies exactly
// at the limit. `start` must open an element named a, to match the closing tags.
std::string Nested(std::string_view start, std::string_view inside) {
    std::string text;
    for (u32 level = 1; level < kXmlMaxDepth; ++level) text += start;
    text += inside;
    for (u32 level = 1; level < kXmlMaxDepth; ++level) text += "</a>";
    return text;
}

std::vector<Bytes> Seeds() {
    // Puts angle brackets where they open no element: in an attribute, a comment and a CDATA
    // section.
    const std::string tricky = "<b c='>' d=\"&lt;\" e=f><!--<x>--><![CDATA[<x>]]><!X><?x?>&#x4E2D;&#65;张</b >";
    std::vector<Bytes> seeds;
    for (const std::string& text :
         {Transaction(Encoding::Utf8), Transaction(Encoding::Gbk, 8), tricky, "\xEF\xBB\xBF" + tricky,
          "<?xml version='1.0' standalone='yes'?>" + tricky, Nested("<a>", "<b/>"), Nested("<a>", tricky),
          "<?xml encoding='UTF-8'?>" + Nested("<a>", tricky), "<?xml encoding='GBK'?>" + Nested("<a >", tricky)}) {
        seeds.emplace_back(text.begin(), text.end());
    }
    return seeds;
}

}  // namespace

extern const FuzzTarget kXmlTarget = {"xml", Run, Seeds};
