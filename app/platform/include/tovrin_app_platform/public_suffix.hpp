#pragma once
// Registrable domains of host names, answered by the core's public suffix list (embedded in the
// build) so the application and the core never disagree. Immutable; any thread.

#include <QString>
#include <memory>
#include <optional>

namespace tovrin_security::public_suffix {
class PublicSuffixList;
}

namespace tovrin_app {

class PublicSuffixList {
 public:
  // A list built from the text of a list file (tests, or a newer edition).
  explicit PublicSuffixList(const QString& listFileContents);
  ~PublicSuffixList();
  PublicSuffixList(PublicSuffixList&&) noexcept;

  // The list that ships with the application.
  static const PublicSuffixList& shared();

  // The public suffix plus one label; nothing for an empty name, a public suffix itself, or
  // one label that no rule covers. Names holding ":" and IPv4 addresses come back as given
  // (trimmed, lower-cased, without the outer dots).
  std::optional<QString> registrableDomain(const QString& domain) const;
  // registrableDomain, else the last two labels, else the lower-cased name.
  QString registrableHost(const QString& hostname) const;

 private:
  PublicSuffixList();
  std::unique_ptr<tovrin_security::public_suffix::PublicSuffixList> own_;
  const tovrin_security::public_suffix::PublicSuffixList* list_ = nullptr;
};

}  // namespace tovrin_app
