// Feeds arbitrary bytes to the EWS readers of mail items, folders, changes, the directory and
// out-of-office settings: straight to each reader, and as the server's reply to the
// operations that read them.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_ews/body.hpp"
#include "tovrin_providers_ews/directory.hpp"
#include "tovrin_providers_ews/mail.hpp"
#include "tovrin_providers_ews/oof.hpp"
#include "tovrin_providers_ews/xml_parse.hpp"
#include "tovrin_providers_ews/xml_scan.hpp"

namespace ews = tovrin_providers_ews::ews;
namespace dom = tovrin_domain;
namespace pc = tovrin_providers_common;

namespace {

// Runs one step and swallows a ProviderError, so the steps after it still run. Any other exception
// passes through and ends the run.
template <class F>
void tolerate(F&& f) {
  try {
    f();
  } catch (const dom::ProviderError&) {
  }
}

// A context whose server answers `reply` to the first requests and then fails; nothing
// leaves the process.
pc::ProviderContext answering(std::string reply, const dom::AccountId& account) {
  pc::ProviderContext ctx;
  ctx.account_id = account;
  // Only the key "ews" gets a configuration; for other keys the loader reports none.
  ctx.config_loader = [](const std::string& key) -> std::optional<std::string> {
    if (key != "ews") return std::nullopt;
    return R"({"ewsUrl":"https://127.0.0.1:9/EWS/Exchange.asmx","username":"alice@example.com",)"
           R"("emailAddress":"alice@example.com"})";
  };
  ctx.secret_loader = [](const std::string&) -> std::optional<std::string> { return "s3cret"; };
  // The count lives behind a shared pointer, so copies of the poster go on with one count instead
  // of each starting again from zero.
  auto calls = std::make_shared<int>(0);
  ctx.ews_poster = [reply = std::move(reply), calls](const std::string&, const std::string&, const std::string&,
                                                     const std::string&) -> std::string {
    // The count is raised before the test, so calls 1 to 3 get the reply and the fourth and later
    // ones a timeout. This ends an operation that would keep asking because the same reply says
    // each time that more is to come.
    if (++*calls > 3) throw dom::ProviderError::network_timeout();
    return reply;
  };
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Created once and kept for all inputs; the mailbox below is built from the account, so it has
  // to come after it.
  static const dom::AccountId account = dom::AccountId::create();
  static const dom::MailboxId box = dom::MailboxId::create(account, "ewsfid:F1");
  // A fixed time keeps the result for an input independent of when it is run.
  const dom::Clock clock = dom::fixed_clock(dom::timestamp_from_unix(1700000000));

  // Mail items.
  (void)ews::mail::parse_message_chunk(input, box, clock);
  (void)ews::mail::parse_item_ref_from_xml(input);
  (void)ews::xml_parse::parse_ews_subject(input);
  (void)ews::xml_parse::parse_ews_from(input);
  (void)ews::xml_parse::parse_mailboxes_from_element(input, "ToRecipients");
  // The bodies found in the input feed the snippet builder on the next line, so it sees what the
  // parser really yields.
  const auto bodies = ews::body::parse_message_bodies(input);
  (void)ews::body::html_snippet(bodies.body_html, bodies.body_plain, "fallback");
  (void)ews::xml_scan::scan_mime_headers(input);
  // Folders.
  (void)ews::mail::parent_folder_id(input);
  (void)ews::mail::parse_ews_count(std::string(input));
  (void)ews::xml_scan::role_for_folder(input, input);
  (void)ews::xml_scan::includes_last_folder_in_range(input);
  // Changes.
  for (const std::string& chunk : ews::xml_scan::extract_message_chunks(input)) {
    (void)ews::xml_scan::item_id_from_change_chunk(chunk);
  }
  (void)ews::xml_scan::deleted_item_ids_from_sync_folder_items(input);
  (void)ews::xml_scan::read_flag_changes_from_sync_folder_items(input);
  (void)ews::xml_scan::includes_last_item_in_range_from_sync_folder_items(input);
  (void)ews::xml_scan::find_item_includes_last_item(input);
  (void)ews::xml_scan::item_ids_from_find_item_response(input);
  // Directory and out-of-office.
  (void)ews::directory::parse_resolve_names_response(account, input);
  // Of the readers called directly on the input, this one alone may throw a ProviderError; from
  // the others it would end the run.
  tolerate([&] { (void)ews::oof::parse_oof_settings(input); });
  (void)ews::oof::extract_nested_message(input, "InternalReply");
  (void)ews::oof::parse_ews_datetime(input);

  // The same bytes as the server's reply; only ProviderError may leave an operation.
  auto server = [&] { return answering(std::string(input), account); };
  // The lambda above builds a new context at each call, so every operation object starts with its
  // own three replies. Both calls in this block share one object, and if listing the mailboxes
  // throws, the folder change chunk is not read for this input.
  tolerate([&] {
    ews::mail::EwsMailOps ops(server(), clock);
    (void)ops.list_mailboxes(account);
    // The map starts empty for each input, so no folder carries over from an earlier one.
    std::map<std::string, std::string> by_folder_id;
    (void)ops.parse_folder_change_chunk(account, input, by_folder_id);
  });
  tolerate([&] { (void)ews::mail::EwsMailOps(server(), clock).sync_mailbox_page(box, std::nullopt); });
  tolerate([&] {
    (void)ews::mail::EwsMailOps(server(), clock).fetch_message(dom::MessageId::create(account, "ewsitem:AAMk1"));
  });
  // The search word is fixed; only the server's reply varies with the input.
  tolerate([&] { (void)ews::directory::EwsDirectoryOps(server()).search_directory(account, "ann"); });
  tolerate([&] { (void)ews::oof::EwsOutOfOfficeOps(server()).fetch_out_of_office(); });
  return 0;
}
