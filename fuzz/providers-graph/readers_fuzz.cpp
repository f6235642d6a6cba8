// Feeds arbitrary bytes to the Graph readers of calendars, contacts, the directory,
// out-of-office settings, mail rules and tasks: straight to each reader and mapper, and as
// the service's answer to the operations that use them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_graph/graph/calendar.hpp"
#include "tovrin_providers_graph/graph/contacts.hpp"
#include "tovrin_providers_graph/graph/directory.hpp"
#include "tovrin_providers_graph/graph/oof.hpp"
#include "tovrin_providers_graph/graph/reading.hpp"
#include "tovrin_providers_graph/graph/rules.hpp"
#include "tovrin_providers_graph/graph/tasks.hpp"

namespace g = tovrin_providers_graph::graph;
namespace dom = tovrin_domain;
namespace pc = tovrin_providers_common;

namespace {

// The readers, mappers and operations that may reject their input run inside tolerate, which
// swallows ProviderError and lets everything else through as a finding. The entry point first
// hands the bytes straight to the readers, then wraps them in a context made by answering and runs
// the operations against it, so the same input also passes through their request handling. The
// order of these calls doesn't matter, as each reads the input afresh.
template <class F>
void tolerate(F&& f) {
  try {
    f();
  } catch (const dom::ProviderError&) {
  }
}

// A context whose service answers `body` to the first requests and then fails.
pc::ProviderContext answering(std::string body, const dom::AccountId& account) {
  pc::ProviderContext ctx;
  ctx.account_id = account;
  ctx.secret_loader = [](const std::string&) -> std::optional<std::string> { return "token"; };
  ctx.config_loader = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  // The count sits behind a shared_ptr so that copies of the closure add to the same number; an
  // int captured by value would count apart in each copy.
  auto calls = std::make_shared<int>(0);
  ctx.bearer_poster = [body = std::move(body), calls](const std::string&, const std::string&, const std::string&,
                                                      const std::optional<std::string>&, const std::string&,
                                                      const std::optional<std::string>&) {
    // Calls 1, 2 and 3 get the input with status 200, and call 4 onwards gets 500. Without the
    // limit, an operation that follows a next-page link found in the body would be handed the same
    // page for ever.
    if (++*calls > 3) return pc::BearerHttpResponse{500, "{}"};
    return pc::BearerHttpResponse{200, body};
  };
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const dom::AccountId account = dom::AccountId::create();
  const dom::Timestamp now = dom::timestamp_from_unix(1700000000);

  tolerate([&] {
    // One event that throws ends this loop, so later events in the list are not mapped; the loops
    // below act the same way.
    for (const auto& e : g::calendar::read_event_list(input).value) (void)g::calendar::map_event(e, account, "cal");
  });
  tolerate([&] { (void)g::calendar::map_event(g::calendar::read_event(input), account, "cal"); });
  tolerate([&] {
    for (const auto& c : g::calendar::read_calendar_list(input).value)
      (void)g::calendar::map_calendar_list_entry(c, "me@example.com");
  });
  tolerate([&] {
    // A missing list becomes an empty one, and value_or returns the vector by value, so the loop's
    // items don't depend on the temporary reply.
    for (const auto& item : g::calendar::read_schedule_response(input).value.value_or(
             std::vector<g::calendar::GraphScheduleItem>{}))
      (void)g::calendar::map_free_busy(item);
  });
  // The three calls after this one stand outside tolerate, so even a ProviderError from them is a
  // finding: they have to cope with any text.
  tolerate([&] { (void)g::calendar::read_user_lookup_page(input); });
  (void)g::calendar::parse_graph_datetime(std::string(input), false);
  (void)g::calendar::parse_graph_datetime(std::string(input), true);
  (void)g::calendar::looks_like_html(input);

  tolerate([&] {
    for (const auto& c : g::read_reply<g::contacts::ODataContacts>(input).value) (void)g::contacts::map_contact(account, c);
  });
  tolerate([&] {
    for (const auto& p : g::read_reply<g::directory::ODataPeoplePage>(input).value)
      (void)g::directory::map_person(account, p);
  });
  tolerate([&] { (void)g::oof::decode_settings(input); });
  tolerate([&] {
    for (const auto& r : g::read_reply<g::rules::GraphRulesListEnvelope>(input).value) (void)r.to_domain(0);
  });
  (void)g::rules::decode_error_preview(input, "HTTP 400");
  tolerate([&] { (void)g::read_reply<g::tasks::ODataTodoLists>(input); });
  tolerate([&] {
    for (const auto& t : g::read_reply<g::tasks::ODataTodoTasks>(input).value) (void)g::tasks::map_task(account, t, "L", now);
  });

  // The same bytes as the service's answer; only ProviderError may leave an operation.
  auto service = [&] { return answering(std::string(input), account); };
  // Each operation calls service() for a context of its own, so its count of answers starts at
  // zero and earlier operations can't use up the three good ones.
  tolerate([&] { (void)g::calendar::GraphCalendarOps(service(), dom::fixed_clock(now)).list_calendars("me@example.com"); });
  tolerate([&] { (void)g::calendar::GraphCalendarOps(service(), dom::fixed_clock(now)).sync_calendar(account, "cal"); });
  tolerate([&] {
    (void)g::calendar::GraphCalendarOps(service(), dom::fixed_clock(now)).get_free_busy({"a@example.com"}, now, now);
  });
  tolerate([&] { (void)g::contacts::GraphContactOps(service()).sync_contacts(account); });
  tolerate([&] {
    (void)g::directory::GraphDirectoryOps(service()).search_directory(account, "ann");
  });
  tolerate([&] { (void)g::oof::GraphOutOfOfficeOps(service()).fetch_out_of_office(); });
  tolerate([&] { (void)g::rules::GraphRulesOps(service()).list_rules(); });
  tolerate([&] {
    (void)g::tasks::GraphTaskOps(service(), dom::fixed_clock(now)).list_task_lists(account);
  });
  tolerate([&] {
    (void)g::tasks::GraphTaskOps(service(), dom::fixed_clock(now)).sync_tasks("L");
  });
  return 0;
}
