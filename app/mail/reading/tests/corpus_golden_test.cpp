// Golden files over a corpus of awkward messages (line ends, nested parts, quoted-printable,
// unknown charsets, broken base64, inline "cid:" images, HTML sent as plain) and over the same
// sources stored whole as a body (a raw dump). TOVRIN_UPDATE_GOLDEN=1 rewrites the files.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>

#include <filesystem>
#include <fstream>
#include <re2/re2.h>
#include <sstream>

#include "tovrin_app_mail_reading/html_document.hpp"
#include "tovrin_app_mail_reading/mime_parser.hpp"
#include "test_paths.hpp"

using namespace tovrin_app;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps CRLF and bare LF apart, which matters because line ends are part of what the
// corpus covers.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Keeps 16 of the 64 hex digits, enough to show in a golden file that decoded bytes changed.
std::string sha(const Bytes& b) {
  return QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .left(16)
      .toStdString();
}

// The brackets make white space at the edges visible and tell an empty text, "[]", from a missing
// one, "(none)".
std::string show(const std::optional<std::string>& s) { return s ? "[" + *s + "]" : "(none)"; }

// Prints what the parsing functions make of one message. The labels and their order are the golden
// format, so changing them means rewriting the golden files.
std::string describe(const Message& m) {
  std::ostringstream out;
  const auto bodies = mime::displayBodies(m);
  out << "html: " << show(bodies.html) << "\n";
  out << "plain: " << show(bodies.plain) << "\n";
  // The two dump messages have no raw source, so they skip this block and print only bodies,
  // hydration and reader source.
  if (m.rawRFC822) {
    const auto decoded = mime::messageApplyingDecodedRFC822(m);
    out << "snippet: " << show(decoded.snippet) << "\n";
    // Each attachment the core lists, cut out of the source by the index it recorded.
    for (const auto& a : decoded.attachments) {
      out << "attachment: " << a.filename << " | " << a.mimeType << " | " << a.sizeBytes << " | "
          << (a.partIndex ? std::to_string(*a.partIndex) : "-") << "\n";
      if (!a.partIndex) continue;
      // The decoded name, type and size are printed under the listed ones, so a part index
      // pointing at the wrong part shows up in the output.
      const auto d = mime::decodeAttachment(*m.rawRFC822, *a.partIndex);
      out << "  decoded: "
          << (d ? d->meta.filename + " | " + d->meta.mimeType + " | " + std::to_string(d->data.size()) + " bytes | " +
                      sha(d->data)
                : std::string("(none)"))
          << "\n";
    }
    if (bodies.html) {
      static const re2::RE2 cid("(?i)src=\"cid:([^\"]+)\"");
      re2::StringPiece input(*bodies.html);
      std::string id;
      // Each match moves the input past itself, which ends the loop; an image used twice is
      // printed twice.
      while (re2::RE2::FindAndConsume(&input, cid, &id)) {
        const auto part = mime::decodeInlinePart(*m.rawRFC822, id);
        out << "cid " << id << ": "
            << (part ? part->meta.mimeType + " | " + std::to_string(part->data.size()) + " bytes" : "(missing)") << "\n";
      }
    }
  }
  out << "needs store hydration: " << (mime::needsStoreBodyHydration(m) ? "yes" : "no") << "\n";
  const auto source = html::readerSourceHTML(m);
  out << "reader source: " << show(source) << "\n";
  return out.str();
}

// Directory order is unspecified, so the list is sorted to run the same way everywhere. Golden
// files are named by stem alone, so a stem must be unique across both directories.
std::vector<fs::path> corpus() {
  std::vector<fs::path> files;
  for (const auto* dir : {TOVRIN_READING_TEST_DIR "/corpus", TOVRIN_FIXTURES_DIR "/mime"})
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".eml") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(CorpusGolden, DisplayBodiesAttachmentsAndDumps) {
  // Only the variable's presence counts: setting it to 0 also rewrites the files.
  const bool update = qEnvironmentVariableIsSet("TOVRIN_UPDATE_GOLDEN");
  const auto files = corpus();
  // Keeps the test from passing with little or nothing compared when sources go missing.
  ASSERT_GE(files.size(), 20u);
  for (const auto& file : files) {
    const std::string raw = readFile(file);
    // The account id is random on each run, so it must not find its way into the described text.
    Message fromRaw(AccountID(Uuid::random()), file.filename().string());
    fromRaw.rawRFC822 = Bytes(raw.begin(), raw.end());
    fromRaw.storeHasBodyPayload = true;

    // The same source stored whole as the plain body, and as the HTML body.
    Message dumpPlain(AccountID(Uuid::random()), "dump");
    dumpPlain.bodyPlain = raw;
    Message dumpHtml(AccountID(Uuid::random()), "dump");
    dumpHtml.bodyHtml = SharedText(raw);
    dumpHtml.storeHasBodyPayload = true;

    const std::string got = "== from raw source\n" + describe(fromRaw) + "== stored as plain body\n" +
                            describe(dumpPlain) + "== stored as html body\n" + describe(dumpHtml);
    const fs::path golden = fs::path(TOVRIN_READING_TEST_DIR) / "golden" / (file.stem().string() + ".txt");
    // Update mode writes and moves on without comparing. The golden directory must already exist,
    // since opening a stream does not create it.
    if (update) {
      std::ofstream(golden, std::ios::binary) << got;
      continue;
    }
    // A missing golden file stops the test, while a differing one is reported and the remaining
    // files are still compared.
    ASSERT_TRUE(fs::exists(golden)) << golden;
    EXPECT_EQ(got, readFile(golden)) << file;
  }
}
