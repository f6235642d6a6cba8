/*
 * Lets QString callers look up registrable domains in the core's public suffix list. list_ points
 * either at the core's shared list or at the one held in own_, and lookups go through list_ alone.
 */
#include "tovrin_app_platform/public_suffix.hpp"

#include <QStringList>

#include "tovrin_security/public_suffix.hpp"

namespace tovrin_app {

namespace core_psl = tovrin_security::public_suffix;

PublicSuffixList::PublicSuffixList() : list_(&core_psl::shared_list()) {}

// list_ is taken from own_, which relies on own_ being declared first in the class.
PublicSuffixList::PublicSuffixList(const QString& listFileContents)
    : own_(std::make_unique<core_psl::PublicSuffixList>(listFileContents.toLower().toStdString())), list_(own_.get()) {}

PublicSuffixList::~PublicSuffixList() = default;
// list_ stays valid after a move, because own_ hands over the same heap object.
PublicSuffixList::PublicSuffixList(PublicSuffixList&&) noexcept = default;

const PublicSuffixList& PublicSuffixList::shared() {
  static const PublicSuffixList list;
  return list;
}

std::optional<QString> PublicSuffixList::registrableDomain(const QString& domain) const {
  // Unicode letters are lower-cased here; the core's list compares bytes.
  const QString prepared = domain.trimmed().toLower();
  const auto answer = list_->registrable_domain(prepared.toStdString());
  if (!answer) return std::nullopt;
  return QString::fromStdString(*answer);
}

QString PublicSuffixList::registrableHost(const QString& hostname) const {
  const QString lowered = hostname.toLower();
  if (auto domain = registrableDomain(lowered)) return *domain;
  // If the list has no answer, the last two labels stand in: "a.b.example" gives "b.example". A
  // single label comes back whole.
  const QStringList labels = lowered.split(QLatin1Char('.'), Qt::SkipEmptyParts);
  if (labels.size() > 1) return labels[labels.size() - 2] + QLatin1Char('.') + labels.back();
  return lowered;
}

}  // namespace tovrin_app
