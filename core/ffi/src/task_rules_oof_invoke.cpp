// The task, mail rules and out-of-office sessions' operations.
#include <array>

#include "session_json.hpp"
#include "tovrin_ffi/session_invoke.hpp"

namespace tovrin_ffi::session_invoke {

namespace d = tovrin_domain;
namespace w = tovrin_wire;
using tovrin_providers_common::MailRulesProvider;
using tovrin_providers_common::OutOfOfficeProvider;
using tovrin_providers_common::TaskProvider;
using namespace detail;

namespace {

// Operations whose payload is not read take any text.
const std::array<Operation<TaskProvider>, 6> kTaskOperations{{
    {"listTaskLists",
     [](const TaskProvider& p, const d::AccountId& account, std::string_view) {
       // The payload parameter is unnamed because the account alone decides the answer.
       return write_answer(p.list_task_lists(account));
     }},
    {"syncTasks",
     [](const TaskProvider& p, const d::AccountId& account, std::string_view json) {
       auto in = read_payload<w::SyncTasksPayload>(json);
       // The provider returns the tasks together with the next token, and both go into one page,
       // so the caller can store the token along with the tasks it covers.
       auto [tasks, next] = p.sync_tasks(account, in.list_id, token_of(in.sync_token));
       return write_sync_page("tasks", tasks, next);
     }},
    {"createTask",
     [](const TaskProvider& p, const d::AccountId&, std::string_view json) {
       // The account parameter is unnamed, so the provider gets nothing but the task itself. The
       // payload is read before the provider is entered, so text that cannot be read creates
       // nothing.
       return write_answer(p.create_task(read_payload<d::ReminderTask>(json)));
     }},
    {"updateTask",
     [](const TaskProvider& p, const d::AccountId&, std::string_view json) {
       // Takes the whole task, not a list of changed fields, and answers with the task the
       // provider returns.
       return write_answer(p.update_task(read_payload<d::ReminderTask>(json)));
     }},
    {"completeTask",
     [](const TaskProvider& p, const d::AccountId&, std::string_view json) {
       // Needs a full task as payload, although the operation only completes it; an id alone is
       // not the expected shape.
       p.complete_task(read_payload<d::ReminderTask>(json));
       // The provider call returns nothing, yet each operation has to answer with text, so this
       // constant stands for "done".
       return kNoValue;
     }},
    {"deleteTask",
     [](const TaskProvider& p, const d::AccountId&, std::string_view json) {
       p.delete_task(read_payload<d::ReminderTask>(json));
       return kNoValue;
     }},
}};

// The size is written out and must follow the entries. One entry too many does not compile, but
// one too few compiles and leaves an empty operation at the end of the table.
const std::array<Operation<MailRulesProvider>, 5> kRulesOperations{{
    {"listRules",
     [](const MailRulesProvider& p, const d::AccountId& account, std::string_view) {
       return write_answer(p.list_rules(account));
     }},
    {"createRule",
     [](const MailRulesProvider& p, const d::AccountId& account, std::string_view json) {
       // Unlike the task operations, the rule operations pass the account along with the payload.
       return write_answer(p.create_rule(account, read_payload<d::MailServerRule>(json)));
     }},
    {"updateRule",
     [](const MailRulesProvider& p, const d::AccountId& account, std::string_view json) {
       return write_answer(p.update_rule(account, read_payload<d::MailServerRule>(json)));
     }},
    {"deleteRule",
     [](const MailRulesProvider& p, const d::AccountId& account, std::string_view json) {
       // The payload is an object holding the rule id, not a bare string. The temporary object
       // lives until the whole statement ends, so its field can be handed straight to the call.
       p.delete_rule(account, read_payload<w::DeleteRulePayload>(json).rule_id);
       return kNoValue;
     }},
    {"reorderRules",
     [](const MailRulesProvider& p, const d::AccountId& account, std::string_view json) {
       // The ids are passed on in the order of the payload, since that order is the request
       // itself.
       p.reorder_rules(account, read_payload<w::ReorderRulesPayload>(json).ordered_rule_ids);
       return kNoValue;
     }},
}};

const std::array<Operation<OutOfOfficeProvider>, 2> kOofOperations{{
    {"fetchOutOfOffice",
     [](const OutOfOfficeProvider& p, const d::AccountId& account, std::string_view) {
       return write_answer(p.fetch_out_of_office(account));
     }},
    {"applyOutOfOffice",
     [](const OutOfOfficeProvider& p, const d::AccountId& account, std::string_view json) {
       // Sends the settings as read and returns none; a caller that wants to see what is in force
       // has to ask with fetchOutOfOffice.
       p.apply_out_of_office(account, read_payload<d::OutOfOfficeSettings>(json));
       return kNoValue;
     }},
}};

}  // namespace

std::string invoke_task_json(const TaskProvider& provider, const d::AccountId& account_id, std::string_view operation,
                             std::string_view payload_json) {
  // The text is the start of the error for an operation name that is not in the table. The three
  // entry points differ only in provider type, table and this text, so a new operation needs just
  // a table entry and its size.
  return dispatch<TaskProvider>(kTaskOperations, "unknown task operation: ", provider, account_id, operation,
                                payload_json);
}

std::string invoke_rules_json(const MailRulesProvider& provider, const d::AccountId& account_id,
                              std::string_view operation, std::string_view payload_json) {
  return dispatch<MailRulesProvider>(kRulesOperations, "unknown rules operation: ", provider, account_id, operation,
                                     payload_json);
}

std::string invoke_oof_json(const OutOfOfficeProvider& provider, const d::AccountId& account_id,
                            std::string_view operation, std::string_view payload_json) {
  return dispatch<OutOfOfficeProvider>(kOofOperations, "unknown out-of-office operation: ", provider, account_id,
                                       operation, payload_json);
}

}  // namespace tovrin_ffi::session_invoke
