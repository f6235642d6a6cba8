#include "tovrin_providers_common/soap.hpp"

#include <gtest/gtest.h>

#include "tovrin_test/provider_error_matchers.hpp"
#include "tovrin_providers_common/net.hpp"
#include "tovrin_providers_common/text.hpp"

using namespace tovrin_providers_common::soap;
using tovrin_test::fails_with;
using tovrin_test::Kind;

TEST(Soap, EnvelopeBytes) {
  std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"\n"
      "               xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\"\n"
      "               xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\">\n"
      "  <soap:Header>\n"
      "    <t:RequestServerVersion Version=\"Exchange2016\"/>\n"
      "  </soap:Header>\n"
      "  <soap:Body>\n"
      "    <m:GetFolder>\n<x/>\n</m:GetFolder>\n"
      "  </soap:Body>\n"
      "</soap:Envelope>";
  EXPECT_EQ(wrap_envelope("<m:GetFolder>\n<x/>\n</m:GetFolder>"), expected);
}

TEST(Soap, AuthorizationValues) {
  EXPECT_EQ(auth_header_value(EwsBearer{"abc.def"}), "Bearer abc.def");
  EXPECT_EQ(auth_header_value(EwsBasic{"Aladdin", "open sesame"}), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(auth_header_value(EwsBasic{"j\xC3\xBCrg", "p"}), "Basic asO8cmc6cA==");
}

TEST(Soap, HostKey) {
  EXPECT_EQ(ews_host_key("https://Mail.Example.COM:8443/EWS/Exchange.asmx"), "mail.example.com:8443");
  EXPECT_EQ(ews_host_key("https://mail.example.com:443/EWS/Exchange.asmx"), "mail.example.com");
  EXPECT_EQ(ews_host_key("https://mail.example.com/EWS/Exchange.asmx"), "mail.example.com");
  EXPECT_EQ(ews_host_key("http://mail.example.com:80/x"), "mail.example.com");
  EXPECT_EQ(ews_host_key("not a url"), "not a url");
  EXPECT_EQ(ews_host_key("https://M\xC3\xBCnchen.example/EWS"), "xn--mnchen-3ya.example");
}

namespace {
std::string in_envelope(const std::string& body) {
  return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" + body + "</s:Body></s:Envelope>";
}
}  // namespace

TEST(Soap, ValidateBody) {
  std::string ok = in_envelope("<m:ok ResponseClass=\"Success\"/>");
  EXPECT_EQ(validate_ews_http_body(ok), ok);
  struct Case {
    std::string body;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {in_envelope("<m:R ResponseClass=\"Error\"></m:R>"), "Error"},
           {in_envelope("<m:R ResponseClass=\"Error\"><m:MessageText>Bad id</m:MessageText></m:R>"), "Error: Bad id"},
           {in_envelope("<m:R ResponseClass=\"Error\"><m:MessageText> </m:MessageText><m:ResponseCode>ErrorX</m:ResponseCode></m:R>"),
            "ErrorX"},
           {in_envelope("<m:R ResponseClass=\"Error\"><m:ResponseCode>ErrorItemNotFound</m:ResponseCode>"
                        "<m:MessageText>The item was not found.</m:MessageText></m:R>"),
            "ErrorItemNotFound: The item was not found."},
           // The code of the failed response message, not of an earlier successful one.
           {in_envelope("<m:R ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode></m:R>"
                        "<m:R ResponseClass=\"Error\"><m:ResponseCode>ErrorAccessDenied</m:ResponseCode></m:R>"),
            "ErrorAccessDenied"},
           {"<s:Envelope><s:Body><s:Fault><faultstring>Schema broken</faultstring></s:Fault></s:Body></s:Envelope>",
            "Schema broken"},
           {"<SOAP:FAULT>x</SOAP:FAULT>", "EWS SOAP fault"},
       }) {
    EXPECT_TRUE(fails_with([&] { validate_ews_http_body(c.body); }, Kind::ServerRejected, c.message)) << c.body;
  }
  EXPECT_FALSE(soap_fault_message("<m:ok/>").has_value());
}

TEST(Soap, ValidateBodyReadsStructureNotContent) {
  // Mail text that merely looks like a fault or an error class is content.
  std::string tricky = in_envelope(
      "<m:R ResponseClass=\"Success\"><t:Subject>see :fault&gt; and ResponseClass=\"Error\" &lt;soap:Fault&gt;</t:Subject>"
      "<t:Body><![CDATA[<soap:Fault><faultstring>x</faultstring></soap:Fault>]]></t:Body></m:R>");
  EXPECT_EQ(validate_ews_http_body(tricky), tricky);
  EXPECT_FALSE(soap_fault_message(tricky).has_value());
  // A proxy page or any reply that is not a SOAP envelope is no result.
  for (const std::string& page : {std::string("<html><body>Sign in</body></html>"), std::string("Service Unavailable"),
                                   std::string(""), in_envelope("<m:R>").substr(0, 40)}) {
    EXPECT_TRUE(fails_with([&] { validate_ews_http_body(page); }, Kind::ParseFailed, "EWS reply is not a SOAP envelope"))
        << page;
  }
}

TEST(Soap, MapHttpClientError) {
  using tovrin_providers_common::net::HttpError;
  auto check = [](HttpError::Kind kind, Kind expected, const std::string& message) {
    auto e = map_http_client_error(HttpError(kind, "boom"));
    EXPECT_EQ(e.kind(), expected);
    EXPECT_EQ(e.message(), message);
  };
  check(HttpError::Kind::Timeout, Kind::NetworkTimeout, "");
  check(HttpError::Kind::Tls, Kind::TlsFailed, "");
  check(HttpError::Kind::Connect, Kind::ServerRejected, "EWS connection failed: boom");
  check(HttpError::Kind::InvalidRequest, Kind::ServerRejected, "EWS request failed: boom");
  check(HttpError::Kind::Insecure, Kind::ServerRejected, "EWS request failed: boom");
}

TEST(Soap, ExtractTagTextPrefersAttributeFreePairs) {
  std::string doc = "<t:Subject>First</t:Subject><Subject> Plain </Subject>";
  EXPECT_EQ(extract_tag_text(doc, "Subject"), "Plain");
  EXPECT_EQ(extract_tag_text("<t:Subject Id=\"1\">With attr</t:Subject>", "Subject"), "With attr");
  EXPECT_EQ(extract_tag_text("<x/>", "Subject"), std::nullopt);
}

TEST(Soap, ExtractElementTextChecksTheNextCharacter) {
  std::string doc = "<t:ItemId Id=\"a\"/><t:Item>body</t:Item>";
  EXPECT_EQ(extract_element_text(doc, "Item"), "body");
  EXPECT_EQ(extract_element_text("<t:ItemId Id=\"a\">x</t:ItemId>", "Item"), std::nullopt);
  EXPECT_EQ(extract_element_text("<m:Item", "Item"), std::nullopt);
  EXPECT_EQ(extract_element_text("<t:Item no close", "Item"), std::nullopt);
}

// Megabytes of openings whose close never comes are read once (the close is looked for once),
// with the same answers: the next prefix's element, or none where a later opening has no '>'.
TEST(Soap, UnclosedElementsAreReadOnce) {
  std::string unclosed;
  while (unclosed.size() < (std::size_t{4} << 20)) unclosed += "<t:Size>1";
  EXPECT_EQ(extract_element_text(unclosed + "<Size>7</Size>", "Size"), "7");
  EXPECT_EQ(extract_element_text(unclosed, "Size"), std::nullopt);
  EXPECT_EQ(extract_element_text("<Size>7</Size>" + unclosed + "<t:Size x", "Size"), std::nullopt);
  EXPECT_EQ(extract_element_text("<Size>7</Size><t:Size>1<t:Size x>", "Size"), "7");
  EXPECT_EQ(extract_element_text("<t:Size>1<t:Sizes>2</t:Size>", "Size"), "1<t:Sizes>2");
}

TEST(Soap, ExtractAttribute) {
  std::string doc = "<t:ItemId Id=\"AAA\" ChangeKey=\"CK\"/>";
  EXPECT_EQ(extract_attribute(doc, "t:ItemId", "Id"), "AAA");
  EXPECT_EQ(extract_attribute(doc, "t:ItemId", "ChangeKey"), "CK");
  std::string unprefixed = "<ItemId ChangeKey=\"CK2\" Id=\"BBB\"/>";
  EXPECT_EQ(extract_attribute(unprefixed, "t:ItemId", "Id"), "BBB");
  EXPECT_EQ(extract_tag_attribute("<t:Folder>", "Folder", "Id"), std::nullopt);
  EXPECT_EQ(extract_tag_attribute("<t:Folder Id=\"x", "Folder", "Id"), std::nullopt);
}

TEST(Soap, AllTagInners) {
  std::string doc = "<m:Items><t:Message><t:Subject>a</t:Subject></t:Message><t:Message>b</t:Message></m:Items>";
  EXPECT_EQ(all_tag_inners(doc, "Message"),
            (std::vector<std::string>{"<t:Message><t:Subject>a</t:Subject></t:Message>", "<t:Message>b</t:Message>"}));
  EXPECT_TRUE(all_tag_inners("<t:Message>open", "Message").empty());
  // A longer name that only begins with the tag opens no element.
  EXPECT_EQ(all_tag_inners("<t:ContactsFolder><t:FolderId Id=\"c\"/></t:ContactsFolder><t:Folder Id=\"x\"><t:FolderId "
                           "Id=\"f\"/></t:Folder><t:Folders/>",
                           "Folder"),
            (std::vector<std::string>{"<t:Folder Id=\"x\"><t:FolderId Id=\"f\"/></t:Folder>"}));
  EXPECT_EQ(all_tag_inners("<t:Folder\n>a</t:Folder>", "Folder"), (std::vector<std::string>{"<t:Folder\n>a</t:Folder>"}));
}

TEST(Soap, XmlEscaping) {
  using tovrin_providers_common::text::xml_escape_attribute;
  using tovrin_providers_common::text::xml_escape_text;
  EXPECT_EQ(xml_escape_text("a<b>&c\"'"), "a&lt;b&gt;&amp;c\"'");
  EXPECT_EQ(xml_escape_attribute("a<b>&c\"'\n"), "a&lt;b&gt;&amp;c&quot;&apos;&#10;");
  EXPECT_EQ(xml_escape_text(std::string("x\x01y\0z", 5)), "xyz");
}

TEST(Text, PercentEncoding) {
  using tovrin_providers_common::text::percent_encode;
  EXPECT_EQ(percent_encode("id,subject"), "id%2Csubject");
  EXPECT_EQ(percent_encode("aZ09-._~ +/\"'"), "aZ09-._~%20%2B%2F%22%27");
  EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(percent_encode(""), "");
}
