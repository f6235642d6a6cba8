// Folder listing, creation, renaming, deletion and the folder-wide message walks.
#include <nlohmann/json.hpp>

#include <functional>
#include <set>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/text.hpp"
#include "tovrin_providers_graph/graph/folders.hpp"
#include "tovrin_providers_graph/graph/mail.hpp"
#include "tovrin_providers_graph/graph/ops.hpp"
#include "tovrin_providers_graph/graph/reading.hpp"
#include "tovrin_providers_graph/graph/request.hpp"
#include "tovrin_wire/value.hpp"

namespace tovrin_providers_graph::graph {

namespace dom = tovrin_domain;
namespace common = tovrin_providers_common;
using dom::ProviderError;

namespace {

// A listing's pages, under the page budget of every Graph listing: a server that keeps
// answering next links cannot keep a call busy for ever.
class PageBudget {
 public:
  // Before each page is read.
  void take() {
    if (pages_ >= kMaxGraphPages) {
      throw ProviderError::server_rejected("Microsoft Graph returned more than " + std::to_string(kMaxGraphPages) +
                                           " pages; the listing was stopped.");
    }
    ++pages_;
  }

 private:
  std::size_t pages_ = 0;
};

// A listing's next page, refused when it points away from the Graph host.
std::string followed_link(const std::string& link) {
  if (!is_graph_link(link)) throw ProviderError::server_rejected("Graph listing: next link is not on the Graph service host");
  return link;
}

}  // namespace

GraphMailOps::FolderPage GraphMailOps::fetch_folder_page(const std::string& url) const {
  const std::string body = get_json(url);
  FolderPage page;
  page.value = read_reply<ODataFolderList>(body).value;
  // The next link is read beside the record, so the record's fault texts stay as they are.
  nlohmann::json value = tovrin_wire::value_from_json(body);
  auto it = value.find("@odata.nextLink");
  if (it != value.end() && it->is_string()) page.next_link = it->get<std::string>();
  return page;
}

std::optional<std::string> GraphMailOps::fetch_well_known_id(std::string_view name) const {
  std::string body = get_json(base_ + "/me/mailFolders/" + std::string(name));
  nlohmann::json value;
  try {
    value = tovrin_wire::value_from_json(body);
  } catch (const tovrin_wire::JsonError& e) {
    throw ProviderError::parse_failed(e.what());
  }
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("id");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<dom::Mailbox> GraphMailOps::list_mailboxes(const dom::AccountId& account) const {
  // Every page of every level is read (the result replaces the stored folders, so a folder
  // left out would be deleted locally). A folder is listed once and opened once, however
  // often a (cyclic) listing names it.
  std::vector<GraphMailFolder> folders;
  std::set<std::string> listed;
  std::set<std::string> opened;
  std::vector<std::string> to_open;
  PageBudget budget;
  auto read_listing = [&](std::string url) {
    while (true) {
      budget.take();
      FolderPage page = fetch_folder_page(url);
      for (auto& f : page.value) {
        if (!listed.insert(f.id).second) continue;
        if (f.child_folder_count.value_or(0) > 0 && opened.insert(f.id).second) to_open.push_back(f.id);
        folders.push_back(std::move(f));
      }
      if (!page.next_link) return;
      url = followed_link(*page.next_link);
    }
  };
  read_listing(base_ + "/me/mailFolders?$top=200");
  while (!to_open.empty()) {
    std::string id = std::move(to_open.back());
    to_open.pop_back();
    read_listing(base_ + "/me/mailFolders/" + id + "/childFolders?$top=200");
  }

  WellKnownFolderIds well_known;
  const std::pair<const char*, std::optional<std::string>*> lookups[] = {
      {"inbox", &well_known.inbox},           {"sentitems", &well_known.sent_items},
      {"drafts", &well_known.drafts},         {"deleteditems", &well_known.deleted_items},
      {"junkemail", &well_known.junk_email},  {"archive", &well_known.archive},
  };
  for (const auto& [name, slot] : lookups) {
    try {
      *slot = fetch_well_known_id(name);
    } catch (const ProviderError&) {
      // A folder the lookup misses still gets its role from its name.
    }
  }

  std::vector<dom::Mailbox> out;
  out.reserve(folders.size());
  for (const auto& f : folders) out.push_back(map_folder_to_mailbox(f, account, well_known));
  sort_mailboxes(out);
  return out;
}

dom::Mailbox GraphMailOps::create_mailbox(const dom::AccountId& account, const std::string& display_name,
                                          const std::optional<dom::MailboxId>& parent) const {
  std::string token = access_token();
  std::string url = base_ + "/me/mailFolders";
  if (parent) url += "/" + common::graph_resource_path(parent->provider_mailbox_id) + "/childFolders";
  std::string body = tovrin_wire::value_to_json(nlohmann::json{{"displayName", display_name}});
  auto reply = request("POST", url, token, std::move(body));
  return map_folder_to_mailbox(read_reply<GraphMailFolder>(reply.body), account, WellKnownFolderIds{});
}

void GraphMailOps::rename_mailbox(const dom::MailboxId& mailbox, const std::string& new_display_name) const {
  std::string url = base_ + "/me/mailFolders/" + common::graph_resource_path(mailbox.provider_mailbox_id);
  std::string body = tovrin_wire::value_to_json(nlohmann::json{{"displayName", new_display_name}});
  std::string token = access_token();
  request("PATCH", url, token, std::move(body));
}

void GraphMailOps::mark_all_as_read(const dom::MailboxId& mailbox) const {
  std::string folder = common::graph_resource_path(mailbox.provider_mailbox_id);
  std::string token = access_token();
  const std::string body = R"({"isRead":true})";
  change_every_listed_message(base_ + "/me/mailFolders/" + folder + "/messages?$filter=" +
                                  common::text::percent_encode("isRead eq false") + "&$select=id&$top=50",
                              true, "could not be marked as read.",
                              [&](const std::string& id) { request("PATCH", base_ + "/me/messages/" + id, token, body); });
}

void GraphMailOps::change_every_listed_message(const std::string& first_page, bool follow_empty_pages,
                                               std::string_view left_text,
                                               const std::function<void(const std::string&)>& change) const {
  // Each change takes a message out of the listing, so the listing's offsets move under it: a
  // next link after a change skips as many messages as were changed. Once a page changed
  // something the walk starts again from a fresh first page; the next link is followed only
  // over pages that changed nothing. A message whose change failed is not tried again and counts
  // as left when the listing still names it at the end; one changed already that the listing
  // still names (it catches up a little later) is passed over.
  std::set<std::string> done;
  std::set<std::string> failed;
  std::size_t left = 0;
  while (true) {
    // The budget bounds the pages walked without changing anything: each fresh start follows a
    // page that changed some message, so a large folder (or one whose first pages hold only
    // messages that cannot be changed) is walked to its end.
    PageBudget budget;
    std::optional<std::string> next = first_page;
    bool changed = false;
    left = 0;
    while (next && !changed) {
      budget.take();
      IdPage page = read_reply<IdPage>(get_json(*next));
      for (const IdRow& row : page.value) {
        if (done.contains(row.id)) continue;
        if (failed.contains(row.id)) {
          ++left;
          continue;
        }
        try {
          change(row.id);
          done.insert(row.id);
          changed = true;
        } catch (const ProviderError&) {
          // One message that cannot be changed (gone meanwhile, say) does not stop the rest.
          failed.insert(row.id);
          ++left;
        }
      }
      next.reset();
      if (!changed && page.next_link && (follow_empty_pages || !page.value.empty()))
        next = followed_link(*page.next_link);
    }
    if (!changed) break;
  }
  if (left == 1) throw ProviderError::server_rejected("1 message " + std::string(left_text));
  if (left > 1) throw ProviderError::server_rejected(std::to_string(left) + " messages " + std::string(left_text));
}

void GraphMailOps::delete_all_messages_in_folder(const std::string& checked_folder_id, const std::string& token) const {
  change_every_listed_message(base_ + "/me/mailFolders/" + checked_folder_id + "/messages?$select=id&$top=50", false,
                              "could not be deleted.",
                              [&](const std::string& id) { request("DELETE", base_ + "/me/messages/" + id, token); });
}

void GraphMailOps::move_all_messages_in_folder(const std::string& checked_folder_id, const std::string& destination_id,
                                               const std::string& token) const {
  const std::string body = tovrin_wire::value_to_json(nlohmann::json{{"destinationId", destination_id}});
  change_every_listed_message(base_ + "/me/mailFolders/" + checked_folder_id + "/messages?$select=id&$top=50", false,
                              "could not be moved to Deleted Items.", [&](const std::string& id) {
                                request("POST", base_ + "/me/messages/" + id + "/move", token, body);
                              });
}

void GraphMailOps::empty_mailbox(const dom::MailboxId& mailbox) const {
  std::string folder = common::graph_resource_path(mailbox.provider_mailbox_id);
  std::string token = access_token();
  auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    try {
      return fetch_well_known_id(name);
    } catch (const ProviderError&) {
      return std::nullopt;
    }
  };
  std::optional<std::string> deleted_items = lookup("deleteditems");
  std::optional<std::string> junk = lookup("junkemail");
  if ((deleted_items && *deleted_items == folder) || (junk && *junk == folder)) {
    delete_all_messages_in_folder(folder, token);
    return;
  }
  if (!deleted_items) throw ProviderError::parse_failed("missing Deleted Items folder");
  move_all_messages_in_folder(folder, *deleted_items, token);
}

void GraphMailOps::delete_mailbox(const dom::MailboxId& mailbox) const {
  std::string folder = common::graph_resource_path(mailbox.provider_mailbox_id);
  std::string token = access_token();
  empty_mailbox(mailbox);
  try {
    request("DELETE", base_ + "/me/mailFolders/" + folder, token);
  } catch (const ProviderError& e) {
    if (!tovrin_providers_common::is_http_status_failure(e, 404)) throw;
  }
}

}  // namespace tovrin_providers_graph::graph
