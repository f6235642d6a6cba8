// The HTTP layer as a package builds it: the environment points no service at another host and
// adds no trusted root, whatever it says; the settings made in the program still hold.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tovrin_providers_common/net.hpp"
#include "tovrin_test/http_fixture.hpp"

namespace net = tovrin_providers_common::net;

TEST(ReleaseEndpoints, TheEnvironmentNamesNoHostAndNoRoots) {
  tovrin_test::HttpFixtureServer server;
  server.on("GET", "/v1.0/me", tovrin_test::Reply::json("{}"));
  const std::string elsewhere = server.base_url();
  const struct {
    const char* variable;
    net::Service service;
    const char* compiled;
  } cases[] = {
      {"TOVRIN_BASE_URL_GRAPH", net::Service::Graph, "https://graph.microsoft.com/v1.0"},
      {"TOVRIN_BASE_URL_ZOOM", net::Service::Zoom, "https://api.zoom.us/v2"},
      {"TOVRIN_BASE_URL_GMAIL", net::Service::Gmail, "https://gmail.googleapis.com/gmail/v1"},
      {"TOVRIN_BASE_URL_GOOGLE_CALENDAR", net::Service::GoogleCalendar, "https://www.googleapis.com/calendar/v3"},
      {"TOVRIN_BASE_URL_GOOGLE_PEOPLE", net::Service::GooglePeople, "https://people.googleapis.com/v1"},
  };
  for (const auto& c : cases) ::setenv(c.variable, (elsewhere + "/v1.0").c_str(), 1);
  ::setenv("TOVRIN_CA_FILE", server.ca_file().c_str(), 1);
  for (const auto& c : cases) EXPECT_EQ(net::service_base_url(c.service), c.compiled) << c.variable;
  EXPECT_EQ(net::ca_file(), "");
  // The fixture's own CA, named only in the environment, is not trusted.
  net::Request request;
  request.url = elsewhere + "/v1.0/me";
  try {
    net::perform(request);
    ADD_FAILURE() << "the environment's CA was trusted";
  } catch (const net::HttpError& e) {
    EXPECT_EQ(e.kind(), net::HttpError::Kind::Tls) << e.what();
  }
  EXPECT_EQ(server.request_count(), 0u);
  // What the program sets itself still holds.
  net::set_ca_file(server.ca_file());
  net::set_service_base_url(net::Service::Graph, elsewhere + "/v1.0");
  EXPECT_EQ(net::service_base_url(net::Service::Graph), elsewhere + "/v1.0");
  EXPECT_EQ(net::perform(request).status, 200);
  for (const auto& c : cases) ::unsetenv(c.variable);
  ::unsetenv("TOVRIN_CA_FILE");
}
