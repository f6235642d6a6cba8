#include "ews_fixture.hpp"

#include "tovrin_providers_common/net.hpp"

namespace ews_test {

namespace {

tovrin_test::HttpFixtureServer* g_server = nullptr;

class ServerEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    g_server = new tovrin_test::HttpFixtureServer();
    tovrin_providers_common::net::set_ca_file(g_server->ca_file());
  }
  void TearDown() override {
    delete g_server;
    g_server = nullptr;
  }
};

[[maybe_unused]] auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

}  // namespace

tovrin_test::HttpFixtureServer& server() { return *g_server; }

std::string endpoint_url() { return server().base_url() + "/EWS/Exchange.asmx"; }

Account Account::on_fixture() {
  Account a;
  a.config["ews"] = "{\"ewsUrl\":\"" + endpoint_url() + "\",\"username\":\"alice@example.com\"}";
  a.secrets["ews_password"] = "s3cret";
  return a;
}

tovrin_providers_common::ProviderContext Account::context() const {
  tovrin_providers_common::ProviderContext ctx;
  auto config_copy = config;
  auto secret_copy = secrets;
  ctx.config_loader = [config_copy](const std::string& key) -> std::optional<std::string> {
    auto it = config_copy.find(key);
    if (it == config_copy.end()) return std::nullopt;
    return it->second;
  };
  ctx.secret_loader = [secret_copy](const std::string& key) -> std::optional<std::string> {
    auto it = secret_copy.find(key);
    if (it == secret_copy.end()) return std::nullopt;
    return it->second;
  };
  ctx.account_id = id;
  return ctx;
}

std::string envelope(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<s:Header><h:ServerVersionInfo MajorVersion=\"15\" MinorVersion=\"20\" "
         "xmlns:h=\"http://schemas.microsoft.com/exchange/services/2006/types\"/></s:Header>"
         "<s:Body xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
         "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\">" +
         body + "</s:Body></s:Envelope>";
}

ParsedRequest parse_request(const std::string& envelope_text) {
  ParsedRequest out;
  out.doc = std::make_shared<pugi::xml_document>();
  pugi::xml_parse_result result = out.doc->load_string(envelope_text.c_str());
  EXPECT_TRUE(result) << result.description() << "\n" << envelope_text;
  pugi::xml_node body = out.doc->child("soap:Envelope").child("soap:Body");
  EXPECT_TRUE(body) << envelope_text;
  out.body = body.first_child();
  EXPECT_FALSE(out.body.next_sibling()) << "one operation per request";
  return out;
}

std::string body_text(const std::string& envelope_text) {
  static const std::string kOpen = "  <soap:Body>\n    ";
  static const std::string kClose = "\n  </soap:Body>";
  std::size_t start = envelope_text.find(kOpen);
  std::size_t end = envelope_text.rfind(kClose);
  if (start == std::string::npos || end == std::string::npos) return {};
  start += kOpen.size();
  return envelope_text.substr(start, end - start);
}

}  // namespace ews_test
