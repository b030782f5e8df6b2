// Parses an XML text held in memory and walks its elements. Nodes and their texts belong to their document.
#pragma once

#include "common/guard.h"
#include "common/types.h"

class TiXmlDocument;
class TiXmlNode;

enum KvXmlEncoding : u32 {
    KV_XML_UTF8 = 0,
    KV_XML_GBK = 1,
    KV_XML_GB18030 = 2,
    KV_XML_GB2312 = 3,
    KV_XML_OTHER_ENCODING = 0xFFFFFFFF,
};

inline constexpr u32 kXmlMaxDepth = 64;

// Parses up to the first NUL, or at most `len` bytes unless that is 0. Any bytes may be given: a text that does not
// parse, or whose elements nest deeper than kXmlMaxDepth, is KV_E_XML_PARSE.
u32 KvXmlParseDocument(const char* text, u32 len, TiXmlDocument** out);
// The same, and *leftOver counts the bytes of `len` behind the document's last node, white space aside: TinyXML stops
// without complaint at text outside every element, and at a NUL. A text whose end does not parse gives the document of
// the nodes before, with the rest left over, where at least one node outside every element was read whole.
u32 KvXmlParseDocumentLeaving(const char* text, u32 len, TiXmlDocument** out, u32* leftOver);
u32 KvXmlFreeDocument(TiXmlDocument* doc);
using KvXmlDocumentPtr = Owned<TiXmlDocument, KvXmlFreeDocument>;

// A document is a node, which a caller without TinyXML's header cannot know.
TiXmlNode* KvXmlNodeOf(TiXmlDocument* doc);

// The KvXmlEncoding named by the declaration with which the node's document must begin.
u32 KvXmlGetEncoding(TiXmlNode* node, u32* out);

// *out is NULL when the document has no such child.
u32 KvXmlFirstChild(TiXmlDocument* doc, const char* name, TiXmlNode** out);
// A short *count is refused and left as it was.
u32 KvXmlGetChildElements(TiXmlNode* node, TiXmlNode** out, u32* count);

u32 KvXmlGetName(TiXmlNode* node, const char** out);
// *out is NULL when the element does not begin with a text.
u32 KvXmlGetText(TiXmlNode* node, const char** out);
// All the text of an element: the one text node among its children (CDATA or not), or "" when there is none. Text that
// comments, CDATA or elements split into pieces is KV_E_BAD_DATA.
u32 KvXmlGetWholeText(TiXmlNode* node, const char** out);
// *out is NULL for the last node of its parent.
u32 KvXmlNextSibling(TiXmlNode* node, TiXmlNode** out);
