#pragma once
// The Gmail filter records: read from the filters collection, written to create a filter.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovrin_domain/mail_rule.hpp"
#include "tovrin_wire/reader.hpp"
#include "tovrin_wire/writer.hpp"

namespace tovrin_providers_gmail {

struct GmailFilterCriteriaDto {
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> subject;
  std::optional<std::string> query;
  friend bool operator==(const GmailFilterCriteriaDto&, const GmailFilterCriteriaDto&) = default;
};

// Label ids are opaque text, system and user labels alike.
struct GmailFilterActionDto {
  std::optional<std::vector<std::string>> add_label_ids;
  std::optional<std::vector<std::string>> remove_label_ids;
  friend bool operator==(const GmailFilterActionDto&, const GmailFilterActionDto&) = default;
};

struct GmailFilterDto {
  std::optional<std::string> id;
  std::optional<GmailFilterCriteriaDto> criteria;
  std::optional<GmailFilterActionDto> action;

  // The rule of this filter at the given position; a filter without a usable id gets a fresh UUID.
  tovrin_domain::MailServerRule to_domain(std::int32_t sequence) &&;

  friend bool operator==(const GmailFilterDto&, const GmailFilterDto&) = default;
};

struct GmailFiltersListDto {
  std::optional<std::vector<GmailFilterDto>> filter;
  friend bool operator==(const GmailFiltersListDto&, const GmailFiltersListDto&) = default;
};

// The creation body; the service assigns the id.
struct GmailFilterCreateDto {
  GmailFilterCriteriaDto criteria;
  GmailFilterActionDto action;

  static GmailFilterCreateDto from_domain(const tovrin_domain::MailServerRule& rule);

  friend bool operator==(const GmailFilterCreateDto&, const GmailFilterCreateDto&) = default;
};

void read(tovrin_wire::Reader& r, GmailFilterCriteriaDto& v);
void read(tovrin_wire::Reader& r, GmailFilterActionDto& v);
void read(tovrin_wire::Reader& r, GmailFilterDto& v);
void read(tovrin_wire::Reader& r, GmailFiltersListDto& v);

// Every key in declared order; an absent value as null.
void write(tovrin_wire::Writer& w, const GmailFilterCriteriaDto& v);
void write(tovrin_wire::Writer& w, const GmailFilterActionDto& v);
void write(tovrin_wire::Writer& w, const GmailFilterCreateDto& v);

}  // namespace tovrin_providers_gmail
