// The contacts and directory sessions' operations.
#include <array>

#include "session_json.hpp"
#include "tovrin_ffi/session_invoke.hpp"

namespace tovrin_ffi::session_invoke {

namespace d = tovrin_domain;
namespace w = tovrin_wire;
using tovrin_providers_common::ContactProvider;
using tovrin_providers_common::DirectoryProvider;
using namespace detail;

namespace {

const std::array<Operation<ContactProvider>, 3> kContactOperations{{
    {"syncContacts",
     [](const ContactProvider& p, const d::AccountId& account, std::string_view json) {
       auto in = read_payload<w::SyncContactsPayload>(json);
       auto [contacts, next] = p.sync_contacts(account, token_of(in.sync_token));
       return write_sync_page("contacts", contacts, next);
     }},
    {"searchContacts",
     [](const ContactProvider& p, const d::AccountId& account, std::string_view json) {
       auto in = read_payload<w::SearchContactsPayload>(json);
       return write_answer(p.search_contacts(account, in.query));
     }},
    {"createContact",
     [](const ContactProvider& p, const d::AccountId& account, std::string_view json) {
       auto in = read_payload<w::CreateContactPayload>(json);
       d::Contact draft;
       draft.account_id = account;
       draft.display_name = in.display_name.value_or("");
       draft.given_name = std::move(in.given_name);
       draft.family_name = std::move(in.family_name);
       draft.emails = std::move(in.emails);
       draft.phones = std::move(in.phones);
       draft.organization = std::move(in.organization);
       return write_answer(p.create_contact(account, draft));
     }},
}};

const std::array<Operation<DirectoryProvider>, 1> kDirectoryOperations{{
    {"searchDirectory",
     [](const DirectoryProvider& p, const d::AccountId& account, std::string_view json) {
       auto in = read_payload<w::SearchDirectoryPayload>(json);
       return write_answer(p.search_directory(account, in.query));
     }},
}};

}  // namespace

std::string invoke_contact_json(const ContactProvider& provider, const d::AccountId& account_id,
                                std::string_view operation, std::string_view payload_json) {
  return dispatch<ContactProvider>(kContactOperations, "unknown contact operation: ", provider, account_id, operation,
                                   payload_json);
}

std::string invoke_directory_json(const DirectoryProvider& provider, const d::AccountId& account_id,
                                  std::string_view operation, std::string_view payload_json) {
  return dispatch<DirectoryProvider>(kDirectoryOperations, "unknown directory operation: ", provider, account_id,
                                     operation, payload_json);
}

}  // namespace tovrin_ffi::session_invoke
