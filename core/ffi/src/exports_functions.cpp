// C exports of the free functions that apply core rules to the application's data.
#include <string>
#include <vector>

#include "tovrin_core.h"
#include "tovrin_domain/mailbox.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_domain/sync_rules.hpp"
#include "tovrin_ffi/buffer.hpp"
#include "tovrin_ffi/call.hpp"
#include "tovrin_providers_common/wire_format.hpp"
#include "tovrin_wire/records.hpp"

using namespace tovrin_ffi;

namespace {

// A rule's parse error, or a request that does not read, is ParseFailed with its text.
template <class F>
std::string parse_checked(F&& body) {
  try {
    return body();
  } catch (const tovrin_domain::ProviderError& e) {
    throw SyncBridgeError::parse_failed(e.user_facing_description());
  } catch (const tovrin_wire::JsonError& e) {
    throw SyncBridgeError::parse_failed(e.what());
  }
}

}  // namespace

TovrinString tovrin_core_fn_func_validate_imap_wire_string_json(TovrinString value, TovrinString context,
                                                                TovrinCoreCallStatus* status) {
  ArgBuffer a0(value);
  ArgBuffer a1(context);
  return guarded_call<SyncBridgeError>(status, [&] {
    auto v = a0.text("value");
    auto c = a1.text("context");
    return make_buffer(parse_checked([&] { return tovrin_providers_common::validate_imap_wire_string(v, c); }));
  });
}

TovrinString tovrin_core_fn_func_validate_smtp_mailbox_json(TovrinString address, TovrinCoreCallStatus* status) {
  ArgBuffer a0(address);
  return guarded_call<SyncBridgeError>(status, [&] {
    auto v = a0.text("address");
    return make_buffer(parse_checked([&] { return tovrin_providers_common::validate_smtp_mailbox(v); }));
  });
}

TovrinString tovrin_core_fn_func_with_preserved_local_metadata_json(TovrinString input_json,
                                                                   TovrinCoreCallStatus* status) {
  ArgBuffer a0(input_json);
  return guarded_call<SyncBridgeError>(status, [&] {
    auto text = a0.text("input_json");
    return make_buffer(parse_checked([&] {
      auto request = tovrin_wire::from_json<tovrin_domain::WithPreservedLocalMetadataRequest>(text);
      return tovrin_wire::to_json(
          tovrin_domain::merge::with_preserved_local_metadata(std::move(request.incoming), request.existing));
    }));
  });
}

TovrinString tovrin_core_fn_func_mailbox_folder_rules_json(TovrinString mailboxes_json,
                                                           TovrinCoreCallStatus* status) {
  ArgBuffer a0(mailboxes_json);
  return guarded_call<SyncBridgeError>(status, [&] {
    auto text = a0.text("mailboxes_json");
    return make_buffer(parse_checked([&] {
      const auto mailboxes = tovrin_wire::from_json<std::vector<tovrin_domain::Mailbox>>(text);
      std::string out = "[";
      const auto flag = [&out](const char* key, bool value) {
        out += '"';
        out += key;
        out += value ? "\":true" : "\":false";
      };
      for (const auto& m : mailboxes) {
        if (out.size() > 1) out += ',';
        out += '{';
        flag("supportsServerEmpty", m.supports_server_empty());
        out += ',';
        flag("isUserMutableFolder", m.is_user_mutable_folder());
        out += ',';
        flag("isGmailSystemLabelId", tovrin_domain::Mailbox::is_gmail_system_label_id(m.provider_mailbox_id));
        out += '}';
      }
      out += ']';
      return out;
    }));
  });
}
