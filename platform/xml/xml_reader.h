#pragma once
// Reading a whole recorded-data file into a tree of elements over libxml2's
// text reader. Nothing is fetched from the network, no DTD is loaded and no
// entity is substituted: a document type and entity references are skipped like
// comments, so a file can never pull in other content. Encodings that the XML
// declaration names are decoded by libxml2's converters (iconv) before parsing.
//
// libxml2 takes time quadratic in the attributes of one element, so a file of
// a few megabytes could keep it busy for minutes. What no recorded-data file
// holds is refused before parsing, each with its own code: a file far larger
// than the biggest recording, an element with more attributes than the format
// has, far more elements than a recording has, and a document type long enough
// to give elements more.
#include <cstddef>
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
    static constexpr int kFileTooLarge = 3060;
    static constexpr int kTooManyElements = 4210;
    static constexpr int kTooManyAttributes = 4430;
    static constexpr int kDocumentTypeTooLarge = 4440;

    // The biggest recording: six channels (the most one logger records) of
    // 30000 readings (the biggest memory of any model) of at most 4 bytes
    // (cumulative counts), in Base64 with a line break every 64 characters:
    // 165 000 characters a channel, and under 4 KiB of its other elements.
    static constexpr size_t kBiggestRecordingCharacters = 6 * ((30000 * 4 + 2) / 3 * 4 * 66 / 64 + 4096);
    // About 1 000 000 characters, 4 MB in a four-byte encoding: four times that.
    static constexpr size_t kMostFileBytes = 16 * 1024 * 1024;
    static_assert(kMostFileBytes >= 4 * 4 * kBiggestRecordingCharacters);
    // A recording has at most 121 elements: the root, base and group with
    // their four children, and six channels of 18 children each. A tree of this many
    // is still built at once; 16 MiB of empty elements would take seconds and
    // most of a gigabyte.
    static constexpr size_t kMostElements = 4096;
    // Attributes the format knows: the root's format, version, name, author
    // and sample, and the tag of a channel's name. No element carries more.
    static constexpr int kMostAttributes = 6;
    // A document type can declare default attributes and entities whose text
    // holds elements; recordings have none, and this many bytes of one keep
    // what it can add to an element small.
    static constexpr size_t kMostDocumentTypeBytes = 4096;

    // Fills `root` from the file; 0, or one of the codes above. Never throws.
    // On a failure the tree may be partly filled. A file with no element at all
    // gives 0 and leaves the root empty. The size, element, attribute and
    // document-type refusals come before anything is parsed.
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
