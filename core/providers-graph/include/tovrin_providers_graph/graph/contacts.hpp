#pragma once
// Graph contact wire records, the contact mapping and the contacts operations object.
#include <optional>
#include <string>
#include <vector>

#include "tovrin_domain/contact.hpp"
#include "tovrin_domain/ids.hpp"
#include "tovrin_providers_graph/graph/ops.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_graph::graph::contacts {

inline constexpr const char* kContactFields =
    "id,displayName,givenName,surname,companyName,emailAddresses,mobilePhone,businessPhones,homePhones";

struct GraphEmailAddrDto {
  std::optional<std::string> address;
};

struct GraphContactDto {
  std::string id;  // required
  std::optional<std::string> display_name;
  std::optional<std::string> given_name;
  std::optional<std::string> surname;
  std::optional<std::string> company_name;
  std::optional<std::vector<GraphEmailAddrDto>> email_addresses;
  std::optional<std::string> mobile_phone;
  std::optional<std::vector<std::string>> business_phones;
  std::optional<std::vector<std::string>> home_phones;
};

struct ODataContacts {
  std::vector<GraphContactDto> value;  // required
  std::optional<std::string> next_link;
};

void read(tovrin_wire::Reader& r, GraphEmailAddrDto& v);
void read(tovrin_wire::Reader& r, GraphContactDto& v);
void read(tovrin_wire::Reader& r, ODataContacts& v);

tovrin_domain::Contact map_contact(const tovrin_domain::AccountId& account, const GraphContactDto& dto);
// The body of a new contact: the draft's names, organisation, addresses and phones (the first
// phone as the mobile number, the others as business numbers); blank values are left out.
std::string contact_write_body(const tovrin_domain::Contact& draft);

class GraphContactOps : public GraphOps {
public:
  explicit GraphContactOps(tovrin_providers_common::ProviderContext context);

  // Every contact, page after page; there is no incremental mode.
  std::vector<tovrin_domain::Contact> sync_contacts(const tovrin_domain::AccountId& account) const;
  // The contacts whose display name or an address holds the query (ASCII case folded).
  std::vector<tovrin_domain::Contact> search_contacts(const tovrin_domain::AccountId& account,
                                                      const std::string& query) const;
  // Creates the contact and returns it as the server answered.
  tovrin_domain::Contact create_contact(const tovrin_domain::AccountId& account,
                                        const tovrin_domain::Contact& draft) const;
};

}  // namespace tovrin_providers_graph::graph::contacts
