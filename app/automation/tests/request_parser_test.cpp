// The request reader and the header gates as pure functions: heads in pieces, lengths, limits,
// the query and header rules, the bearer scheme, the Host and browser checks and the reply bytes.
#include <gtest/gtest.h>

#include "tovrin_app_automation/http_types.hpp"
#include "tovrin_app_automation/request_parser.hpp"

using namespace tovrin_app;
using State = RequestParser::State;

namespace {

// Gives the parser the whole input in one piece. With finish set, the end of input is signalled
// after the bytes, which is what turns a half-received request from waiting into failed.
RequestParser parsed(const QByteArray& bytes, bool finish = false) {
  RequestParser p;
  p.feed(bytes);
  if (finish) p.finishInput();
  return p;
}

// Converting to std::string lets EXPECT_EQ compare the body with a const char* by content, and a
// failing check then prints readable JSON. Callers assert State::failed first.
std::string errorOf(const RequestParser& p) { return p.failure().body.toStdString(); }

}  // namespace

// Cutting the input after every byte splits each CRLF and both two-byte forms of é, so a parser
// that decoded text piece by piece would fail here. The lower-case method must also come out as
// POST.
TEST(RequestParser, AssemblesAHeadSentOneByteAtATimeWithSplitCharacters) {
  const QByteArray bytes = "post /v1/send?x=%C3%A9 HTTP/1.1\r\nHost: 127.0.0.1:9\r\nX-Name: caf\xc3\xa9\r\n"
                           "Content-Length: 4\r\n\r\nbody";
  RequestParser p;
  for (char c : bytes) {
    // Checked before every byte, so the parser may not report done until the fourth body byte, the
    // y, has gone in.
    EXPECT_NE(p.state(), State::done);
    // The view points at the loop's own copy of the byte, which is gone by the next step; feed has
    // to copy whatever it wants to keep.
    p.feed(QByteArrayView(&c, 1));
  }
  ASSERT_EQ(p.state(), State::done);
  EXPECT_EQ(p.request().method, "POST");
  EXPECT_EQ(p.request().path, "/v1/send");
  EXPECT_EQ(p.request().query.at("x"), QString::fromUtf8("\xc3\xa9"));
  EXPECT_EQ(p.request().headers.at("x-name"), QString::fromUtf8("caf\xc3\xa9"));
  EXPECT_EQ(p.request().body, QByteArray("body"));
}

TEST(RequestParser, ABinaryBodyBehindTheHeadDoesNotDelayIt) {
  // The explicit length is needed because the body contains a zero byte, where construction from a
  // plain C string would stop. The 0xff and 0xfe bytes are not valid UTF-8, so the text check must
  // cover the head alone.
  auto p = parsed(QByteArray("POST /v1/x HTTP/1.1\r\nContent-Length: 3\r\n\r\n\xff\xfe\x00", 46));
  ASSERT_EQ(p.state(), State::done);
  EXPECT_EQ(p.request().body->size(), 3);
}

TEST(RequestParser, BodyLengthRules) {
  struct Case {
    const char* name;
    QByteArray head;
    QByteArray after;
    // nullopt means the request has no body at all. A declared length of zero gives the same
    // result as no Content-Length, not an engaged but empty array.
    std::optional<QByteArray> body;
  };
  // The length is read as decimal: 007 means 7 and takes all of 1234567, while a declared 5 keeps
  // 12345 and drops the remaining three bytes.
  const Case cases[] = {
      {"declared 5, 8 sent", "content-LENGTH: 5\r\n", "12345678", QByteArray("12345")},
      {"no length: bytes ignored", "", "12345678", std::nullopt},
      {"leading zeros", "Content-Length: 007\r\n", "1234567", QByteArray("1234567")},
      {"blanks around the value", "Content-Length: \t 2 \r\n", "12", QByteArray("12")},
      {"zero", "Content-Length: 0\r\n", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each head brings its own CRLF, so the one added here forms the blank line. An empty head
    // leaves the request line followed directly by that blank line.
    auto p = parsed("GET /v1/x HTTP/1.1\r\n" + c.head + "\r\n" + c.after);
    ASSERT_EQ(p.state(), State::done) << c.name;
    EXPECT_EQ(p.request().body, c.body) << c.name;
  }
}

TEST(RequestParser, RefusedRequests) {
  // 17 * 1024 is 17408 bytes, past the 16384-byte head limit on its own, whatever the request line
  // adds.
  const QByteArray big(17 * 1024, 'a');
  struct Case {
    const char* name;
    QByteArray bytes;
    // True for the cases that become errors only once the peer stops sending; the others must fail
    // from the bytes alone.
    bool finish;
    int status;
    const char* body;
  };
  // The 8 MiB case declares 8388609, one more than 8 * 1024 * 1024, and sends no body, so the
  // refusal has to come from the declared number before anything is buffered.
  const Case cases[] = {
      {"only a method", "GET\r\n\r\n", false, 400, R"({"error":"Bad request line"})"},
      {"no request line", "\r\n\r\n", false, 400, R"({"error":"Bad request line"})"},
      {"bad URL", "GET /a%zz HTTP/1.1\r\n\r\n", false, 400, R"({"error":"Bad URL"})"},
      {"peer left before the blank line", "GET /v1/x HTTP/1.1\r\nHost: a\r\n", true, 400,
       R"({"error":"Incomplete request"})"},
      {"head not UTF-8", "GET /v1/\xff HTTP/1.1\r\n\r\n", false, 400, R"({"error":"Incomplete request"})"},
      {"short body", "POST /v1/x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcd", true, 400, R"({"error":"Short body"})"},
      {"body over 8 MiB", "POST /v1/x HTTP/1.1\r\nContent-Length: 8388609\r\n\r\n", false, 413,
       R"({"error":"Body too large"})"},
      {"head over 16 KiB, no end yet", "GET /v1/x HTTP/1.1\r\nX: " + big, false, 431,
       R"({"error":"Request head too large"})"},
      {"head over 16 KiB", "GET /v1/x HTTP/1.1\r\nX: " + big + "\r\n\r\n", false, 431,
       R"({"error":"Request head too large"})"},
  };
  for (const auto& c : cases) {
    auto p = parsed(c.bytes, c.finish);
    // ASSERT leaves the test at the first case that did not fail, so failure() is not read from a
    // parser in another state.
    ASSERT_EQ(p.state(), State::failed) << c.name;
    EXPECT_EQ(p.failure().status, c.status) << c.name;
    EXPECT_EQ(errorOf(p), c.body) << c.name;
  }
  // A body still missing while the peer keeps the connection open is waited for.
  EXPECT_EQ(parsed("POST /v1/x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcd").state(), State::body);
  // Exactly 8388608 is still accepted, so the limit is inclusive. One byte more than declared is
  // sent, and that surplus must not count against the limit.
  EXPECT_EQ(parsed(QByteArray(8 * 1024 * 1024 + 1, 'x').prepend("POST /v1/x HTTP/1.1\r\nContent-Length: 8388608\r\n\r\n"))
                .state(),
            State::done);
}

// Where the body ends must be beyond doubt: every framing that two readers could take apart
// differently is refused before anything is routed.
TEST(RequestParser, AmbiguousFramingIsRefused) {
  struct Case {
    const char* name;
    QByteArray headers;
    const char* error;
  };
  const char* bad = R"({"error":"Bad Content-Length"})";
  const char* repeated = R"({"error":"Repeated Content-Length"})";
  const char* encoded = R"({"error":"Transfer-Encoding not supported"})";
  // The expected texts also fix which error wins. Transfer-Encoding beats Content-Length in either
  // header order, and repetition beats a bad value: an empty length followed by 5 is reported as
  // repeated.
  const Case cases[] = {
      {"two different lengths", "Content-Length: 5\r\nContent-Length: 7\r\n", repeated},
      {"the same length twice", "Content-Length: 5\r\nContent-Length: 5\r\n", repeated},
      {"second in other case", "Content-Length: 5\r\ncontent-LENGTH: 5\r\n", repeated},
      {"second with blanks before the colon", "Content-Length: 5\r\nContent-Length : 7\r\n", repeated},
      {"one empty, one set", "Content-Length:\r\nContent-Length: 5\r\n", repeated},
      {"a list of lengths", "Content-Length: 5, 5\r\n", bad},
      {"not a number", "Content-Length: five\r\n", bad},
      {"empty", "Content-Length: \r\n", bad},
      {"plus sign", "Content-Length: +5\r\n", bad},
      {"negative", "Content-Length: -1\r\n", bad},
      {"hexadecimal", "Content-Length: 0x5\r\n", bad},
      {"fraction", "Content-Length: 5.0\r\n", bad},
      {"blank inside", "Content-Length: 1 2\r\n", bad},
      {"beyond 64 bits", "Content-Length: 99999999999999999999\r\n", bad},
      {"chunked", "Transfer-Encoding: chunked\r\n", encoded},
      {"identity", "Transfer-Encoding: identity\r\n", encoded},
      {"length and chunked", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", encoded},
      {"chunked and length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", encoded},
      {"two encodings", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", encoded},
      {"empty encoding", "Transfer-Encoding:\r\n", encoded},
  };
  for (const auto& c : cases) {
    // Whole at once, and with the peer's input ended: the same refusal either way.
    for (bool finish : {false, true}) {
      // Five body bytes follow, so wherever the length 5 is declared the body is complete and the
      // refusal can't be mistaken for a short body.
      auto p = parsed("POST /v1/x HTTP/1.1\r\nHost: 127.0.0.1:9\r\n" + c.headers + "\r\n12345", finish);
      ASSERT_EQ(p.state(), State::failed) << c.name;
      EXPECT_EQ(p.failure().status, 400) << c.name;
      EXPECT_EQ(errorOf(p), c.error) << c.name;
    }
  }
}

TEST(RequestParser, PathAndQueryRules) {
  // One URL covers several rules: the slash ending the path is dropped, the last of two equal keys
  // wins, and a key without an equals sign is left out while one with an empty value stays.
  auto p = parsed("GET /v1/messages/?a=1&a=2&flag&empty=&plus=a+b&sp=%20x%2Fy HTTP/1.1\r\n\r\n");
  ASSERT_EQ(p.state(), State::done);
  const auto& r = p.request();
  EXPECT_EQ(r.path, "/v1/messages");
  EXPECT_EQ(r.query.at("a"), "2");
  EXPECT_FALSE(r.query.contains("flag"));
  EXPECT_EQ(r.query.at("empty"), "");
  // Plus is kept literally, not turned into a space as form decoding would; a space has to arrive
  // as %20.
  EXPECT_EQ(r.query.at("plus"), "a+b");
  EXPECT_EQ(r.query.at("sp"), " x/y");
  // The root keeps its slash, so dropping the trailing one must not leave an empty path.
  EXPECT_EQ(parsed("GET / HTTP/1.1\r\n\r\n").request().path, "/");
  EXPECT_FALSE(parsed("GET /v1/x?confirm=true HTTP/1.1\r\n\r\n").request().confirmed());
  EXPECT_TRUE(parsed("GET /v1/x?confirm=1 HTTP/1.1\r\n\r\n").request().confirmed());
}

TEST(RequestParser, BearerScheme) {
  struct Case {
    const char* header;
    std::optional<QString> token;
  };
  // The scheme matches in any case, but the token keeps its own, as AbC shows. Blanks around the
  // token are trimmed, and a scheme with nothing behind it gives nullopt, not an empty token.
  const Case cases[] = {
      {"Bearer abc", QString("abc")},     {"BEARER abc", QString("abc")}, {"bearer    abc  ", QString("abc")},
      {"Bearer", std::nullopt},           {"Bearer   ", std::nullopt},   {"Basic abc", std::nullopt},
      {"  Bearer AbC", QString("AbC")},
  };
  for (const auto& c : cases) EXPECT_EQ(parseBearer(QString::fromLatin1(c.header)), c.token) << c.header;
  EXPECT_FALSE(parsed("GET /v1/x HTTP/1.1\r\n\r\n").request().bearerToken);
  EXPECT_EQ(parsed("GET /v1/x HTTP/1.1\r\nAUTHORIZATION: Bearer t\r\n\r\n").request().bearerToken, QString("t"));
}

TEST(RequestGates, HostAndBrowserHeaders) {
  struct Case {
    const char* name;
    // Names are in lower case, the form in which the parser stores them.
    std::map<QString, QString> headers;
    bool refused;
  };
  // Host must name loopback and the port 4000. A non-blank Origin is refused even for loopback,
  // whereas a loopback Referer passes with a different port, here 1.
  const Case cases[] = {
      {"IPv4 host", {{"host", "127.0.0.1:4000"}}, false},
      {"localhost in capitals", {{"host", "LocalHost:4000"}}, false},
      {"IPv6 host", {{"host", "[::1]:4000"}}, false},
      {"no host", {}, true},
      {"other port", {{"host", "127.0.0.1:4001"}}, true},
      {"no port", {{"host", "localhost"}}, true},
      {"rebound name", {{"host", "evil.example:4000"}}, true},
      {"origin of loopback", {{"host", "localhost:4000"}, {"origin", "http://localhost:4000"}}, true},
      {"origin null", {{"host", "localhost:4000"}, {"origin", "null"}}, true},
      {"blank origin", {{"host", "localhost:4000"}, {"origin", "  "}}, false},
      {"fetch metadata", {{"host", "localhost:4000"}, {"sec-fetch-mode", "no-cors"}}, true},
      {"loopback referer", {{"host", "localhost:4000"}, {"referer", "http://127.0.0.1:1/x"}}, false},
      {"private referer", {{"host", "localhost:4000"}, {"referer", "http://192.168.1.4/"}}, true},
      {"referer without host", {{"host", "localhost:4000"}, {"referer", "about:blank"}}, true},
  };
  for (const auto& c : cases) {
    const auto refusal = browserOrHostRejection(c.headers, 4000);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.name;
    // EXPECT_EQ does not stop the test, so this guard keeps an empty optional from being
    // dereferenced.
    if (refusal) {
      EXPECT_EQ(refusal->status, 403) << c.name;
      EXPECT_EQ(refusal->body, R"({"error":"forbidden"})") << c.name;
    }
  }
}

TEST(HTTPResponse, WireFormAndJsonText) {
  // Content-Length counts the body's bytes: 9 up to the colon, 14 for the quoted word and 1 for
  // the closing brace make 24.
  EXPECT_EQ(serializeHTTPResponse(HTTPResponse::error(401, "unauthorized")),
            "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 24\r\n"
            "Connection: close\r\n\r\n{\"error\":\"unauthorized\"}");
  // Forward slashes carry a backslash; text that is not UTF-8 cannot be written.
  EXPECT_EQ(HTTPResponse::error(403, "Move/delete").body, R"({"error":"Move\/delete"})");
  EXPECT_EQ(HTTPResponse::ok().body, R"({"ok":true})");
}
