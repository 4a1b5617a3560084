#pragma once
// Reading a whole XML file into a tree of elements over libxml2's text reader.
// Nothing is fetched from the network, no DTD is loaded and no entity is
// substituted: a document type and entity references are skipped like
// comments, so a file can never pull in other content. Encodings that the XML
// declaration names are decoded by libxml2 (iconv).
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace corvane {

// One element: local names (prefixes dropped), UTF-16 texts. A leaf keeps the
// last text or whitespace chunk inside it; an element with child elements ends
// with empty text. Destroying a node destroys its children.
struct XmlElement {
    XmlElement* parent = nullptr;
    std::vector<std::unique_ptr<XmlElement>> children;
    std::u16string name;
    std::map<std::u16string, std::u16string> attributes;  // a later one of the same local name wins
    std::u16string text;

    // The first child of that exact name, or nullptr.
    const XmlElement* child(std::u16string_view childName) const;
    // The attribute's value, or nullptr.
    const std::u16string* attribute(std::u16string_view attrName) const;
};

class XmlHelper {
public:
    // Load codes.
    static constexpr int kNullPath = 3000;
    static constexpr int kReaderNotCreated = 3010;
    static constexpr int kFileNotOpened = 3020;
    static constexpr int kInputNotSet = 3030;
    static constexpr int kElementName = 4200;
    static constexpr int kFirstAttribute = 4400;
    static constexpr int kAttributeName = 4410;
    static constexpr int kAttributeValue = 4420;
    static constexpr int kText = 4600;
    static constexpr int kUnclosed = 4601;

    // Fills `root` from the file; 0, or one of the codes above. Never throws.
    // On a failure the tree may be partly filled. A file with no element at all
    // gives 0 and leaves the root empty.
    static int Load(const char* path, XmlElement& root);
};

// Thrown inside the loader only; Load returns its code.
class XmlHelperException : public std::exception {
public:
    explicit XmlHelperException(int code) : code_(code) {}
    const char* what() const noexcept override { return "XmlHelperException"; }
    int code() const { return code_; }

private:
    int code_;
};

}  // namespace corvane
