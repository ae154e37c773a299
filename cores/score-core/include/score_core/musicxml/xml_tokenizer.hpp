#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// A small pull tokenizer for XML text. It builds no tree and loads nothing: a DOCTYPE and
// its internal subset are passed over as one event, only the five predefined entities and
// numeric character references are ever expanded, and nesting is tracked with a stack.
// Every event carries the byte range [begin, end) it covers in the text.
namespace score_core::musicxml {

enum class XmlEventKind : uint8_t {
    Start,                 // <name attributes>
    End,                   // </name>
    Empty,                 // <name attributes/>
    Text,                  // character data up to the next markup or reference
    CData,                 // <![CDATA[...]]>
    Comment,               // <!--...-->
    Declaration,           // <?xml ...?>
    ProcessingInstruction, // <?target ...?>
    Doctype,               // <!DOCTYPE ...>
    EntityRef,             // &name; or &#...;
    Eof,
};

struct XmlAttribute {
    std::string_view name;
    std::string_view raw_value; // between the quotes, references not resolved

    bool operator==(const XmlAttribute&) const = default;
};

// One event. Views point into the tokenizer's text; `attributes` stays valid until the
// next call to `XmlTokenizer::next`.
struct XmlEvent {
    XmlEventKind kind = XmlEventKind::Eof;
    size_t begin = 0;
    size_t end = 0;
    // Tag name; the text between "&" and ";" of a reference; the target of an instruction.
    std::string_view name;
    // Character data (raw); the inside of a CDATA section, comment, doctype, declaration or
    // instruction.
    std::string_view content;
    std::span<const XmlAttribute> attributes;

    // The attribute whose name equals `name` without regard to ASCII case.
    const XmlAttribute* find_attribute(std::string_view name) const;
    // The attribute whose name equals `name` exactly.
    const XmlAttribute* find_attribute_exact(std::string_view name) const;
};

struct XmlError {
    size_t position = 0; // byte offset at which the tokenizer stopped
    std::string description;

    bool operator==(const XmlError&) const = default;
};

struct XmlTokenizerOptions {
    // Trim white space around character data and leave out text that is only white space.
    bool trim_text = false;
};

class XmlTokenizer {
public:
    explicit XmlTokenizer(std::string_view text, XmlTokenizerOptions options = {});

    // The next event; after the end of the text, Eof every time. After an error the
    // tokenizer stays at the failing position and reports the same error again.
    std::expected<XmlEvent, XmlError> next();

    size_t position() const { return position_; }
    // The number of start tags not yet closed.
    size_t depth() const { return open_.size(); }

private:
    std::expected<XmlEvent, XmlError> read_markup();
    std::expected<XmlEvent, XmlError> read_tag();
    std::expected<XmlEvent, XmlError> read_end_tag();
    std::expected<XmlEvent, XmlError> read_doctype();
    std::expected<XmlEvent, XmlError> fail(size_t position, std::string description);
    // Whether the tag being read already has an attribute of this name.
    bool is_repeated(std::string_view name);

    // Tags with up to this many attributes are checked for repeats by searching the list.
    static constexpr size_t ATTRIBUTES_SEARCHED = 16;

    std::string_view text_;
    XmlTokenizerOptions options_;
    size_t position_ = 0;
    std::vector<std::string_view> open_;
    std::vector<XmlAttribute> attributes_;
    std::unordered_set<std::string_view> attribute_names_; // of a tag with many attributes
    std::optional<XmlError> error_;
};

// How a reference's content (the text between "&" and ";") fails to resolve.
enum class XmlReferenceError : uint8_t {
    UnknownEntity, // a name other than lt, gt, amp, apos, quot
    BadNumber,     // the digits of "&#...;" do not form a 32-bit number
    NotCharacter,  // the code is no Unicode scalar value, or a character XML forbids
};

// The UTF-8 text of a reference: one of the five predefined entities or a decimal
// ("#65") or hexadecimal ("#x41") character reference.
std::expected<std::string, XmlReferenceError> resolve_reference(std::string_view content);

// The description of a reference error, naming the reference: "unknown entity &nbsp;",
// "invalid character reference &#x;", "&#xD800; is not a character".
std::string describe_reference_error(XmlReferenceError error, std::string_view content);

// Raw attribute value or character data with every reference resolved. Fails with the
// description of the first bad or unterminated reference, or on text that is not UTF-8.
std::expected<std::string, std::string> decode_xml_text(std::string_view raw);

} // namespace score_core::musicxml
