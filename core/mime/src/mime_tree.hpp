#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_mime/rfc822.hpp"

typedef struct _GMimeObject GMimeObject;
typedef struct _GMimeMessage GMimeMessage;
typedef struct _GMimeStream GMimeStream;
typedef struct _GByteArray GByteArray;

namespace tovrin_mime::mime_tree {

// One part of a parsed message: a borrowed view of the GMime object owned by its Message.
class Part {
public:
    explicit Part(GMimeObject* obj) : obj_(obj) {}

    // "type/subtype" as the part declares it (text/plain when it has no Content-Type).
    std::string content_type() const;
    bool is_multipart() const;
    std::vector<Part> children() const;
    // A multipart's own text (preamble and epilogue) as UTF-8: its charset parameter when it
    // has one, else UTF-8 with replacement characters as for a message that cannot be parsed.
    std::optional<std::string> multipart_text() const;
    // The first header of that name (any case), RFC 2047 words decoded.
    std::optional<std::string> header(std::string_view name) const;
    // Content with its transfer encoding undone; nothing when it cannot be decoded.
    std::optional<std::string> byte_body() const;
    // byte_body() written to the open file `fd` as it is decoded, never held whole: the bytes
    // written, or nothing when it cannot be decoded; throws std::system_error when a write fails.
    std::optional<std::uint64_t> write_byte_body(int fd) const;
    // The length of byte_body() without keeping the bytes.
    std::optional<std::size_t> byte_body_size() const;
    // The byte body converted to UTF-8 from the part's charset; nothing on failure.
    std::optional<std::string> text_body() const;

private:
    GMimeObject* obj_;
};

class Message {
public:
    // Normalises line ends and parses; ok() is false when the parser rejects the bytes.
    static Message parse(std::string_view raw);
    // The same without a copy of bytes whose lines all end in CRLF (mail from a server): the
    // bytes must outlive the Message and everything taken from it that reads them.
    static Message parse_in_place(std::string_view raw);

    // How the parser is given the bytes. Runs of lines of base64 symbols alone (attachments)
    // are cut to one line for the parser when they are at least `min_cut_run` bytes long, and
    // the parts' contents put back onto the whole bytes after; nothing is cut when
    // `cut_symbol_runs` is false. Both give the same parse.
    struct Road {
        bool in_place = true;
        bool cut_symbol_runs = true;
        std::size_t min_cut_run = std::size_t{8} << 10;
    };
    static Message parse(std::string_view raw, const Road& road);
    // True when the parser read the bytes with runs cut.
    bool read_cut() const { return cut_; }
    Message(Message&&) noexcept;
    Message& operator=(Message&&) = delete;
    ~Message();

    bool ok() const { return msg_ != nullptr; }
    GMimeMessage* gmime_message() const { return msg_; }
    std::string_view normalized() const;
    // The root part; nothing when the message has no body part at all.
    std::optional<Part> root() const;
    std::optional<std::string> header(std::string_view name) const;
    // An address header's first value as text. Where encoded words were decoded, the text is
    // rebuilt from the parsed addresses with quoted names, so a decoded name never reads as
    // an address.
    std::optional<std::string> address_header(std::string_view name) const;

private:
    Message(GMimeStream* stream, GMimeStream* parsed, GMimeMessage* msg, GByteArray* borrowed, bool cut = false)
        : stream_(stream), parsed_(parsed), msg_(msg), borrowed_(borrowed), cut_(cut) {}
    GMimeStream* stream_;  // the normalised bytes
    GMimeStream* parsed_;  // what the parser read when it differs from stream_, else null
    GMimeMessage* msg_;
    GByteArray* borrowed_;  // the array over the caller's bytes read in place, else null
    bool cut_;
};

// Everything a parse holds as text (the tree, every header, each content's place in the
// normalised bytes and its bytes), so that two parses of one message can be told apart.
std::string describe(const Message& message);

// The longest charset label read; a longer one names no charset.
inline constexpr std::size_t kMaxCharsetLabel = 64;

// Converts bytes labelled with a WHATWG charset label to UTF-8; nothing for an unknown label.
std::optional<std::string> decode_charset(std::string_view bytes, std::string_view label);

}  // namespace tovrin_mime::mime_tree

namespace tovrin_mime::rfc822 {
// Body selection over one part; `depth` counts nesting levels from the root.
void walk_part(const mime_tree::Part& part, ParsedMime& out, int depth = 0);
ParsedMime fallback_bodies(std::string_view normalized);
}  // namespace tovrin_mime::rfc822

namespace tovrin_mime::attachments {
std::vector<tovrin_domain::MessageAttachment> extract_attachments(const mime_tree::Part& part, std::int32_t& counter);
void walk_attachments(const mime_tree::Part& part, std::int32_t& counter,
                      std::vector<tovrin_domain::MessageAttachment>& out, int depth = 0);
}  // namespace tovrin_mime::attachments
