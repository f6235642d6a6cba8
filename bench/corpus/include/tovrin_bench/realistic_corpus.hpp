#pragma once
// Deterministic, realistic mail for the sync benches. Message i (1-based, oldest first) is one of:
//   70 % plain text of 1-8 KB;
//   20 % HTML newsletters of 8-100 KB with a plain alternative;
//    8 % with one to three base64 attachments of up to 700 KB each as sent;
//    2 % of 1-3 MB (a large attachment).
// Independently, 30 % are replies (Re: subject, In-Reply-To and References to an earlier message)
// and 15 % carry a non-ASCII sender name in an RFC 2047 encoded word. About 1.4 GB for 20,000.
// Every message has the word "token<i>" in its subject and "bodyword<i>" in its text body only, so a
// search can tell when a given message is listed and when its body is stored.
//
// The "personal" mix is a person's inbox as a new user brings it (about 1.3 GB for 20,000): the
// same plain text and large mail, the HTML half newsletters and half short personal HTML
// (2-12 KB with its plain alternative), and the attachments one to three of 30-700 KB together.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin_bench {

enum class CorpusKind { plain, newsletter, personal_html, attachments, large };
enum class CorpusMix { project, personal };
// "project" or "personal"; nothing for another name.
std::optional<CorpusMix> corpus_mix_named(std::string_view name);

struct CorpusMessage {
  CorpusKind kind = CorpusKind::plain;
  bool reply = false;
  bool encoded_name = false;
  std::string text;  // the whole message, CRLF line ends
};

// `kind`: this kind instead of the one drawn (the rest drawn as ever).
CorpusMessage realistic_message(int i, CorpusMix mix = CorpusMix::project, std::optional<CorpusKind> kind = {});
// The same, only the text: the form DovecotPeer::seed_inbox_files takes.
inline std::string realistic_message_text(int i, CorpusMix mix = CorpusMix::project) {
  return realistic_message(i, mix).text;
}

const char* corpus_kind_name(CorpusKind kind);

}  // namespace tovrin_bench
