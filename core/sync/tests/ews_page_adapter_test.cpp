/*
 * Runs EwsPageAdapter over a real EwsMailProvider whose network call is replaced by a function
 * returning canned SOAP replies. A page sync, an id listing and a message fetch each pass from the
 * adapter through the provider to that function, which notes the operation name. The test checks
 * the parsed results and that the three calls made exactly one request each, in order.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "tovrin_sync/ews_page_adapter.hpp"

namespace {

std::string reply(const std::string& body) {
  return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" + body + "</s:Body></s:Envelope>";
}

// The port's three operations reach the account's Exchange server through its provider.
TEST(EwsPageAdapter, ServesThePortThroughTheProvider) {
  tovrin_providers_common::ProviderContext ctx;
  ctx.account_id = tovrin_domain::AccountId::create();
  ctx.config_loader = [](const std::string& key) -> std::optional<std::string> {
    if (key == "ews") return "{\"ewsUrl\":\"https://mail.example.com/EWS/Exchange.asmx\",\"username\":\"u\"}";
    return std::nullopt;
  };
  ctx.secret_loader = [](const std::string& key) -> std::optional<std::string> {
    if (key == "ews_password") return "p";
    return std::nullopt;
  };
  std::vector<std::string> operations;
  // Captures operations by reference, so that vector has to outlive the provider holding this
  // function.
  ctx.ews_poster = [&](const std::string&, const std::string& operation, const std::string&,
                       const std::string&) -> std::string {
    operations.push_back(operation);
    if (operation == "SyncFolderItems") {
      return reply("<m:SyncState>S1</m:SyncState><m:IncludesLastItemInRange>true</m:IncludesLastItemInRange>"
                   "<m:Changes><t:Create><t:Message><t:ItemId Id=\"A\" ChangeKey=\"a\"/><t:Subject>Hi</t:Subject>"
                   "</t:Message></t:Create><t:Delete><t:ItemId Id=\"B\"/></t:Delete></m:Changes>");
    }
    if (operation == "FindItem") {
      return reply("<m:RootFolder IncludesLastItemInRange=\"true\"><t:Items><t:Message><t:ItemId Id=\"A\"/>"
                   "</t:Message></t:Items></m:RootFolder>");
    }
    // Whatever operation is not matched above gets this reply, so only the final comparison of
    // operation names shows that GetItem was the one asked for.
    return reply("<m:Items><t:Message><t:ItemId Id=\"A\" ChangeKey=\"a\"/><t:Body BodyType=\"Text\">full</t:Body>"
                 "</t:Message></m:Items>");
  };
  auto provider = std::make_shared<const tovrin_providers_ews::ews::mail::EwsMailProvider>(ctx);
  tovrin_sync::EwsPageAdapter adapter(provider);
  auto inbox = tovrin_domain::MailboxId::create(ctx.account_id, "ewsdf:inbox");

  auto page = adapter.sync_mailbox_page(inbox, std::nullopt);
  EXPECT_TRUE(page.is_last);
  EXPECT_EQ(page.provisional_next_token, "S1");
  ASSERT_EQ(page.messages.size(), 1u);
  // Messages carry the ewsitem: prefix, while removed and listed ids stay as the server wrote
  // them: A becomes ewsitem:A here, but B and A below have no prefix. Code using both has to
  // bridge the two forms.
  EXPECT_EQ(page.messages[0].provider_message_id, "ewsitem:A");
  EXPECT_EQ(page.removed_item_ids, std::vector<std::string>{"B"});
  EXPECT_EQ(adapter.list_item_ids(inbox), std::vector<std::string>{"A"});
  auto full = adapter.fetch_message(tovrin_domain::MessageId::create(ctx.account_id, "ewsitem:A"));
  EXPECT_EQ(full.body_plain, "full");
  EXPECT_EQ(operations, (std::vector<std::string>{"SyncFolderItems", "FindItem", "GetItem"}));
}

}  // namespace
