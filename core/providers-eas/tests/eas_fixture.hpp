#pragma once
// Shared pieces of the provider tests: one TLS fixture server for the program, the
// ActiveSync switch on, replies written as XML and turned into WBXML, and contexts.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_domain/ids.hpp"
#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/context.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_providers_eas/transport.hpp"
#include "tovrin_providers_eas/wbxml.hpp"
#include "tovrin_test/http_fixture.hpp"
#include "tovrin_test/provider_error_matchers.hpp"

namespace eas_test {

using tovrin_domain::ProviderError;
using Kind = tovrin_domain::ProviderError::Kind;
namespace wbxml = tovrin_providers_eas::wbxml;

inline tovrin_test::HttpFixtureServer* server = nullptr;
inline constexpr std::string_view kPath = "/Microsoft-Server-ActiveSync";

class ServerEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    server = new tovrin_test::HttpFixtureServer();
    tovrin_providers_common::net::set_ca_file(server->ca_file());
    tovrin_providers_eas::set_mobile_transport_enabled(true);
  }
  void TearDown() override {
    tovrin_providers_eas::set_mobile_transport_enabled(false);
    delete server;
    server = nullptr;
  }
};

inline std::string endpoint() { return server->base_url() + std::string(kPath); }

// "<Sync><Status>1</Status><MoreAvailable/></Sync>" as WBXML. Each name is looked up on
// the current code page first, then on every page; text is unescaped into inline strings.
inline std::string to_wbxml(std::string_view xml) {
  static const std::map<std::string, std::vector<std::pair<int, int>>> names = [] {
    std::map<std::string, std::vector<std::pair<int, int>>> m;
    for (int page = 0; page < 32; ++page) {
      for (int token = 0x05; token <= 0x3F; ++token) {
        std::string doc("\x03\x01\x6A\x00\x00", 5);
        doc.push_back(static_cast<char>(page));
        doc.push_back(static_cast<char>(token));
        auto x = wbxml::decode_to_xml(doc);
        std::string name = x->substr(1, x->size() - 3);
        if (name != "Unknown") m[name].push_back({page, token});
      }
    }
    return m;
  }();
  std::string out("\x03\x01\x6A\x00", 4);
  int page = 0;
  auto put_tag = [&](const std::string& name, bool content) {
    const auto& cands = names.at(name);
    std::pair<int, int> pick = cands.front();
    for (const auto& c : cands)
      if (c.first == page) pick = c;
    if (pick.first != page) {
      out.push_back('\0');
      out.push_back(static_cast<char>(pick.first));
      page = pick.first;
    }
    out.push_back(static_cast<char>(pick.second | (content ? 0x40 : 0)));
  };
  std::size_t i = 0;
  while (i < xml.size()) {
    if (xml[i] == '<') {
      std::size_t close = xml.find('>', i);
      std::string_view tag = xml.substr(i + 1, close - i - 1);
      if (tag.front() == '/') {
        out.push_back('\x01');
      } else if (tag.back() == '/') {
        put_tag(std::string(tag.substr(0, tag.size() - 1)), false);
      } else {
        put_tag(std::string(tag), true);
      }
      i = close + 1;
    } else {
      std::size_t next = xml.find('<', i);
      if (next == std::string_view::npos) next = xml.size();
      out.push_back('\x03');
      out += wbxml::unescape_xml_entities(xml.substr(i, next - i));
      out.push_back('\0');
      i = next;
    }
  }
  return out;
}

inline tovrin_test::Reply wb(std::string_view xml) {
  return tovrin_test::Reply{200, {{"Content-Type", "application/vnd.ms-sync.wbxml"}}, to_wbxml(xml), {}};
}

// Secrets and configuration of one test account.
struct Account {
  tovrin_domain::AccountId id = tovrin_domain::AccountId::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  std::map<std::string, std::string> secrets{{"eas_password", "pw"}};
  std::map<std::string, std::string> config;

  Account() { config["eas"] = R"({"activeSyncUrl":")" + endpoint() + R"(","username":"ann"})"; }

  tovrin_providers_common::ProviderContext context() const {
    tovrin_providers_common::ProviderContext ctx;
    auto s = secrets;
    auto c = config;
    ctx.secret_loader = [s](const std::string& k) -> std::optional<std::string> {
      auto it = s.find(k);
      return it == s.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    ctx.config_loader = [c](const std::string& k) -> std::optional<std::string> {
      auto it = c.find(k);
      return it == c.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    ctx.account_id = id;
    return ctx;
  }
};

// The requests of this test: command name and decoded body.
struct Sent {
  std::string command;
  std::string xml;
};
inline std::vector<Sent> sent() {
  std::vector<Sent> out;
  for (const auto& r : server->requests()) {
    auto it = r.params.find("Cmd");
    auto xml = wbxml::decode_to_xml(r.body);
    out.push_back({it == r.params.end() ? "" : it->second, xml.value_or("")});
  }
  return out;
}

using tovrin_test::fails_with;

class FixtureTest : public ::testing::Test {
protected:
  void SetUp() override {
    server->reset();
    tovrin_providers_common::net::set_ca_file(server->ca_file());
    tovrin_providers_eas::set_mobile_transport_enabled(true);
  }
  Account account;
};

}  // namespace eas_test
