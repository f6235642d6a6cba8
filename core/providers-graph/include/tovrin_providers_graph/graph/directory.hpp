#pragma once
// Graph people search: wire records, the person mapping and the operations object.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/contact.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_providers_graph/graph/ops.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_graph::graph::directory {

inline constexpr const char* kPeopleFields =
    "id,displayName,givenName,surname,companyName,department,jobTitle,scoredEmailAddresses,phones";
inline constexpr const char* kPeopleIdPrefix = "graph-people:";

struct ScoredEmail {
  std::optional<std::string> address;
};

struct PhoneEntry {
  std::optional<std::string> number;
};

struct GraphPersonDto {
  std::string id;  // required
  std::optional<std::string> display_name;
  std::optional<std::string> given_name;
  std::optional<std::string> surname;
  std::optional<std::string> company_name;
  std::optional<std::string> department;
  std::optional<std::string> job_title;
  std::optional<std::vector<ScoredEmail>> scored_email_addresses;
  std::optional<std::vector<PhoneEntry>> phones;
};

struct ODataPeoplePage {
  std::vector<GraphPersonDto> value;  // required
};

void read(tovrin_wire::Reader& r, ScoredEmail& v);
void read(tovrin_wire::Reader& r, PhoneEntry& v);
void read(tovrin_wire::Reader& r, GraphPersonDto& v);
void read(tovrin_wire::Reader& r, ODataPeoplePage& v);

tovrin_domain::Contact map_person(const tovrin_domain::AccountId& account, const GraphPersonDto& dto);

// The $search value before percent-encoding: the query in double quotes, with backslashes
// and double quotes inside it escaped so the query cannot end the phrase early.
std::string people_search_phrase(std::string_view trimmed_query);

class GraphDirectoryOps : public GraphOps {
public:
  explicit GraphDirectoryOps(tovrin_providers_common::ProviderContext context);

  std::vector<tovrin_domain::Contact> search_directory(const tovrin_domain::AccountId& account,
                                                       const std::string& query) const;
};

}  // namespace tovrin_providers_graph::graph::directory
