/*
 * Checks how ProviderContext looks up secrets and configuration through its two loader callbacks.
 * Each test fills a pair of in-memory recorders, builds a context over them, and then compares
 * both the returned values and, in places, the exact keys asked for and their order.
 */
#include "tovrin_providers_common/context.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tovrin_test/provider_error_matchers.hpp"

using namespace tovrin_providers_common;
using tovrin_test::fails_with;
using tovrin_test::Kind;

namespace {

struct Recorder {
  std::map<std::string, std::string> values;
  std::vector<std::string> asked;
};

// The lambdas capture the shared pointers by value, so the recorders live as long as the context,
// while a test can still change their values between calls.
ProviderContext context_over(std::shared_ptr<Recorder> secrets, std::shared_ptr<Recorder> config) {
  ProviderContext ctx;
  ctx.secret_loader = [secrets](const std::string& key) -> std::optional<std::string> {
    // Noted before the lookup, so keys that are not found are recorded too.
    secrets->asked.push_back(key);
    auto it = secrets->values.find(key);
    if (it == secrets->values.end()) return std::nullopt;
    return it->second;
  };
  ctx.config_loader = [config](const std::string& key) -> std::optional<std::string> {
    config->asked.push_back(key);
    auto it = config->values.find(key);
    if (it == config->values.end()) return std::nullopt;
    return it->second;
  };
  return ctx;
}

}  // namespace

TEST(ProviderContext, SecretEmptyOrMissingIsAuthFailed) {
  auto secrets = std::make_shared<Recorder>();
  auto config = std::make_shared<Recorder>();
  // An empty secret counts as missing, but one of two spaces is returned as it is. The key with
  // spaces around it shows that keys reach the loader untrimmed.
  secrets->values = {{"graph_access", ""}, {" spaced ", "tok"}, {"blank", "  "}};
  ProviderContext ctx = context_over(secrets, config);
  EXPECT_TRUE(fails_with([&] { ctx.secret("graph_access"); }, Kind::AuthFailed));
  EXPECT_TRUE(fails_with([&] { ctx.secret("nothing"); }, Kind::AuthFailed));
  EXPECT_EQ(ctx.secret(" spaced "), "tok");
  EXPECT_EQ(ctx.secret("blank"), "  ");
  EXPECT_EQ(secrets->asked, (std::vector<std::string>{"graph_access", "nothing", " spaced ", "blank"}));
}

TEST(ProviderContext, ConfigJson) {
  auto secrets = std::make_shared<Recorder>();
  auto config = std::make_shared<Recorder>();
  config->values = {{"ews", "  "}, {"empty", ""}};
  ProviderContext ctx = context_over(secrets, config);
  EXPECT_TRUE(fails_with([&] { ctx.config_json("imap"); }, Kind::ParseFailed, "missing config key imap"));
  EXPECT_TRUE(fails_with([&] { ctx.config_json("empty"); }, Kind::ParseFailed, "missing config key empty"));
  EXPECT_EQ(ctx.config_json("ews"), "  ");
}

TEST(ProviderContext, ExchangeConfigTakesFirstNonEmptyOfEwsEasMapi) {
  auto secrets = std::make_shared<Recorder>();
  auto config = std::make_shared<Recorder>();
  ProviderContext ctx = context_over(secrets, config);
  // An empty ews entry is skipped like an absent one, so eas wins here and mapi, though present,
  // is not used.
  config->values = {{"ews", ""}, {"eas", "{\"eas\":1}"}, {"mapi", "{}"}};
  EXPECT_EQ(ctx.exchange_config_json(), "{\"eas\":1}");
  config->values = {{"mapi", "{\"m\":1}"}};
  EXPECT_EQ(ctx.exchange_config_json(), "{\"m\":1}");
  config->values = {};
  // Drops the keys recorded by the two earlier calls, so the final check sees just the failing
  // call's three lookups.
  config->asked.clear();
  EXPECT_TRUE(fails_with([&] { ctx.exchange_config_json(); }, Kind::ParseFailed,
                         "Exchange account is missing server settings. Reconnect this account in Settings."));
  EXPECT_EQ(config->asked, (std::vector<std::string>{"ews", "eas", "mapi"}));
}
