/*
 * Parses a document into a tree of nodes and flattens the tree into lines of text. The parser eats
 * `rest_` from the front, and each method leaves it just behind what it has read. Whatever does
 * not fit throws `NotATransaction`, which `TransactionText` turns into an empty result. Node names
 * are views into the document, so the tree must not outlive it.
 */
#include "sim/card/transaction.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace sim::chip {
namespace {

constexpr size_t kMaxDepth = 64;
constexpr size_t kMaxGroups = 32;
constexpr std::string_view kSpace = " \t\r\n";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::pair<std::string_view, char> kEntities[] = {
    {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};

struct NotATransaction {};

void Expect(bool condition) {
    if (!condition) throw NotATransaction{};
}

struct Node {
    // Tags match in either case, so <T> and <t> are both the root.
    bool Is(char letter) const {
        return name.size() == 1 && std::tolower(static_cast<unsigned char>(name[0])) == letter;
    }

    std::string_view name;
    std::string text;
    std::vector<Node> children;
};

// As much of XML as a transaction needs.
class Parser {
public:
    explicit Parser(std::string_view document) : rest_(document) {}

    Node Document() {
        Skip(kByteOrderMark);
        SkipSpace();
        // The declaration is compulsory and must contain the word "encoding"; the value given
        // there is not evaluated. The byte order mark before it is optional.
        Expect(Skip("<?xml") && Through("?>").find("encoding") != std::string_view::npos);
        for (SkipSpace(); Skip("<!--"); SkipSpace()) Through("-->");
        Expect(Skip("<"));
        return Element(0);
    }

private:
    bool Skip(std::string_view text) {
        if (!rest_.starts_with(text)) return false;
        rest_.remove_prefix(text.size());
        return true;
    }

    // If only space is left, the search returns `npos`, which `min` cuts down to the remaining
    // length.
    void SkipSpace() { rest_.remove_prefix(std::min(rest_.find_first_not_of(kSpace), rest_.size())); }

    // Returns what precedes `end`, and moves behind it.
    std::string_view Through(std::string_view end) {
        const size_t position = rest_.find(end);
        Expect(position != std::string_view::npos);
        const std::string_view passed = rest_.substr(0, position);
        rest_.remove_prefix(position + end.size());
        return passed;
    }

    char Character() {
        // Each entity is decoded once: "&amp;lt;" becomes the text "&lt;", not "<". An ampersand
        // that starts none of the five stands for itself.
        for (const auto& [entity, character] : kEntities) {
            if (Skip(entity)) return character;
        }
        Expect(!rest_.empty());
        const char character = rest_.front();
        rest_.remove_prefix(1);
        return character;
    }

    static std::string_view Name(std::string_view tag) { return tag.substr(0, tag.find_first_of(" \t\r\n/")); }

    // The opening '<' has been read.
    Node Element(size_t depth) {  // NOLINT(misc-no-recursion): the depth is bounded
        // The root has depth 0, so at most 64 elements nest, which bounds the recursion.
        Expect(depth < kMaxDepth);
        const std::string_view tag = Through(">");
        Node node{.name = Name(tag)};
        // An element closed in its own tag has neither text nor children, and no end tag may be
        // awaited for it.
        if (tag.ends_with('/')) return node;
        // The longer openings must be tried before the plain "<", since they begin with it too.
        // Text on both sides of a comment or child is joined, spaces included. Input that ends
        // early throws in one of the calls, so the loop cannot run on.
        while (!Skip("</")) {
            if (Skip("<!--")) {
                Through("-->");
            } else if (Skip("<![CDATA[")) {
                node.text += Through("]]>");
            } else if (Skip("<")) {
                node.children.push_back(Element(depth + 1));
            } else {
                node.text += Character();
            }
        }
        // Unlike `Is`, this comparison heeds case: <T> closed by </t> is refused.
        Expect(Name(Through(">")) == node.name);
        return node;
    }

    std::string_view rest_;
};

const std::string& LastText(const Node& line, char letter) {
    // The search runs from the back, so of two labels in one line the later one is shown. A line
    // without the label or the value spoils the whole document.
    const auto child =
        std::find_if(line.children.rbegin(), line.children.rend(), [&](const Node& node) { return node.Is(letter); });
    Expect(child != line.children.rend());
    return child->text;
}

std::string Lines(const Node& root) {
    Expect(root.Is('t') && !root.children.empty() && root.children.size() <= kMaxGroups);
    std::string text;
    for (const Node& group : root.children) {
        // Other children of the root are passed over, though they count towards `kMaxGroups`. A
        // root without any group <D> thus gives an empty string, not `nullopt`.
        if (!group.Is('d')) continue;
        Expect(!group.children.empty());
        for (const Node& line : group.children) {
            Expect(line.Is('m'));
            // Nothing is put between the two: "Amount: " and "5" give "Amount: 5", and a label
            // without a trailing space runs into its value.
            text += LastText(line, 'k') + LastText(line, 'v') + '\n';
        }
    }
    return text;
}

}  // namespace

std::optional<std::string> TransactionText(std::string_view document) {
    try {
        return Lines(Parser(document).Document());
    } catch (const NotATransaction&) {
        return std::nullopt;
    }
}

}  // namespace sim::chip
