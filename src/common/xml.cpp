#include "common/xml.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/text.h"

namespace {

// TinyXML steps over a whole UTF-8 sequence without looking for the end of the text inside it.
constexpr size_t kParserOverrun = 4;

// TinyXML parses an element by recursion, without limit. This walks a text as it would, in a loop. Everything but the
// elements is left to TinyXML's own parsers, so that no tag hidden in a comment, an attribute or a broken character
// can be counted here and not there. (The base class is only for its protected steps.)
class DepthScanner : TiXmlDocument {
public:
    // Also false for a text that TinyXML is bound to refuse.
    bool StaysWithinLimit(const char* p) {
        if (StringEqual(p, "\xEF\xBB\xBF", false, TIXML_ENCODING_LEGACY)) encoding_ = TIXML_ENCODING_UTF8;
        while ((p = SkipWhiteSpace(p, encoding_)) && *p) {
            if (depth_ == 0 && *p != '<') break;
            p = Step(p);
            if (depth_ > kXmlMaxDepth) return false;
            if (p && depth_ == 0) lastWhole_ = p;
        }
        stop_ = p;
        return depth_ == 0;
    }

    // Where TinyXML stops too, without complaint, at text outside every element; NULL at the end of the text.
    [[nodiscard]] const char* Stop() const { return stop_; }
    // The end of the last node outside every element that was read whole; NULL before the first.
    [[nodiscard]] const char* LastWhole() const { return lastWhole_; }

private:
    // Each step gives the place after what it read, or NULL where parsing ends.
    const char* Step(const char* p) {
        if (*p != '<') return TiXmlText("").Parse(p, nullptr, encoding_);
        if (depth_ != 0 && p[1] == '/') return EndTag(p);
        const std::unique_ptr<TiXmlNode> node(Identify(p, encoding_));
        if (node->ToElement()) return StartTag(p);
        p = node->Parse(p, nullptr, encoding_);
        if (depth_ == 0 && node->ToDeclaration()) Declare(node->ToDeclaration()->Encoding());
        return p;
    }

    const char* StartTag(const char* p) {
        ++depth_;
        TIXML_STRING name;
        p = SkipWhiteSpace(p + 1, encoding_);
        if (p) p = ReadName(p, &name, encoding_);
        while ((p = SkipWhiteSpace(p, encoding_)) && *p) {
            if (*p == '>') return p + 1;
            if (*p == '/') return depth_ > kXmlMaxDepth ? nullptr : EndTag(p);
            p = TiXmlAttribute().Parse(p, nullptr, encoding_);
        }
        return nullptr;
    }

    const char* EndTag(const char* p) {
        p = std::strchr(p, '>');
        if (!p) return nullptr;
        --depth_;
        return p + 1;
    }

    void Declare(const char* name) {
        if (encoding_ != TIXML_ENCODING_UNKNOWN) return;
        const bool utf8 =
            !*name || StringEqual(name, "UTF-8", true, encoding_) || StringEqual(name, "UTF8", true, encoding_);
        encoding_ = utf8 ? TIXML_ENCODING_UTF8 : TIXML_ENCODING_LEGACY;
    }

    TiXmlEncoding encoding_ = TIXML_ENCODING_UNKNOWN;
    u32 depth_ = 0;
    const char* stop_ = nullptr;
    const char* lastWhole_ = nullptr;
};

// `parsed` is what TinyXML took of the text, up to where it stopped. With `wholeNodes`, a text that does not parse to
// its end is parsed up to the end of its last whole node outside every element, if it has one.
u32 Parse(std::string_view text, TiXmlDocument** out, size_t& parsed, bool wholeNodes = false) {
    if (text.empty()) return KV_E_XML_PARSE;
    std::string padded;
    padded.reserve(text.size() + kParserOverrun);
    padded.append(text).append(kParserOverrun, '\0');
    DepthScanner scanner;
    const bool withinLimit = scanner.StaysWithinLimit(padded.c_str());

    auto document = std::make_unique<TiXmlDocument>();
    document->SetTabSize(0);  // no rows and columns are kept
    if (withinLimit) document->Parse(padded.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    if (!withinLimit || document->Error()) {
        const char* lastWhole = scanner.LastWhole();
        if (!wholeNodes || !lastWhole) return KV_E_XML_PARSE;
        const size_t wholeLength = static_cast<size_t>(lastWhole - padded.c_str());
        if (wholeLength >= text.size()) return KV_E_XML_PARSE;
        return Parse(text.substr(0, wholeLength), out, parsed);
    }
    parsed = scanner.Stop() ? std::min(static_cast<size_t>(scanner.Stop() - padded.c_str()), text.size()) : text.size();
    *out = document.release();
    return 0;
}

u32 ParseLeaving(const char* text, u32 len, TiXmlDocument** out, u32* leftOver, bool wholeNodes) {
    if (!text || !out || !leftOver) return KV_E_INVALID_PARAM;
    *out = nullptr;
    return CatchNoMemory(KV_E_NO_MEMORY, [&]() -> u32 {
        const std::string_view whole = len == 0 ? std::string_view(text) : std::string_view(text, len);
        size_t parsed = 0;
        KV_TRY(Parse(FieldText({whole.data(), whole.size()}), out, parsed, wholeNodes));
        const std::string_view rest = whole.substr(parsed);
        const size_t content = rest.find_first_not_of(" \t\r\n");
        *leftOver = content == std::string_view::npos ? 0 : Size32(rest.substr(content));
        return 0;
    });
}

}  // namespace

u32 KvXmlParseDocument(const char* text, u32 len, TiXmlDocument** out) {
    u32 leftOver = 0;
    return ParseLeaving(text, len, out, &leftOver, false);
}

u32 KvXmlParseDocumentLeaving(const char* text, u32 len, TiXmlDocument** out, u32* leftOver) {
    return ParseLeaving(text, len, out, leftOver, true);
}

u32 KvXmlFreeDocument(TiXmlDocument* doc) {
    if (!doc) return KV_E_INVALID_PARAM;
    delete doc;
    return 0;
}

TiXmlNode* KvXmlNodeOf(TiXmlDocument* doc) {
    return doc;
}

u32 KvXmlGetEncoding(TiXmlNode* node, u32* out) {
    constexpr std::pair<const char*, KvXmlEncoding> kEncodings[] = {
        {"utf-8", KV_XML_UTF8}, {"gbk", KV_XML_GBK}, {"gb18030", KV_XML_GB18030}, {"gb2312", KV_XML_GB2312}};

    if (!node || !out || !node->GetDocument()) return KV_E_INVALID_PARAM;
    const TiXmlNode* first = node->GetDocument()->FirstChild();
    const TiXmlDeclaration* declaration = first ? first->ToDeclaration() : nullptr;
    if (!declaration || KvStrLenA(declaration->Encoding()) == 0) return KV_E_BAD_DATA;

    *out = KV_XML_OTHER_ENCODING;
    for (const auto& [name, encoding] : kEncodings) {
        if (KvStrICmpA(declaration->Encoding(), name) == 0) *out = encoding;
    }
    return 0;
}

u32 KvXmlFirstChild(TiXmlDocument* doc, const char* name, TiXmlNode** out) {
    if (!doc || !name || !out) return KV_E_INVALID_PARAM;
    *out = doc->FirstChild(name);
    return 0;
}

u32 KvXmlGetChildElements(TiXmlNode* node, TiXmlNode** out, u32* count) {
    if (!node || !count) return KV_E_INVALID_PARAM;
    u32 found = 0;
    for (TiXmlElement* child = node->FirstChildElement(); child; child = child->NextSiblingElement()) ++found;
    if (out && *count < found) return KV_E_BUFFER_TOO_SMALL;
    *count = found;
    if (!out) return 0;
    for (TiXmlElement* child = node->FirstChildElement(); child; child = child->NextSiblingElement()) *out++ = child;
    return 0;
}

u32 KvXmlGetName(TiXmlNode* node, const char** out) {
    if (!node || !node->ToElement() || !out) return KV_E_INVALID_PARAM;
    *out = node->Value();
    return 0;
}

u32 KvXmlGetText(TiXmlNode* node, const char** out) {
    if (!node || !node->ToElement() || !out) return KV_E_INVALID_PARAM;
    *out = node->ToElement()->GetText();
    return 0;
}

u32 KvXmlGetWholeText(TiXmlNode* node, const char** out) {
    if (!node || !node->ToElement() || !out) return KV_E_INVALID_PARAM;
    const char* text = "";
    u32 pieces = 0;  // TinyXML keeps each text between two other nodes, and each CDATA, as a node of its own
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
        if (!child->ToText()) continue;
        text = child->Value();
        ++pieces;
    }
    if (pieces > 1) return KV_E_BAD_DATA;
    *out = text;
    return 0;
}

u32 KvXmlNextSibling(TiXmlNode* node, TiXmlNode** out) {
    if (!node || !out) return KV_E_INVALID_PARAM;
    *out = node->NextSibling();
    return 0;
}
