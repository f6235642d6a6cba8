/*
 * Sends HTTPS requests through libcurl and reports failures as HttpError with a kind the caller
 * can act on. perform() checks the method, URL and headers before it touches the network, borrows
 * an easy handle from a process-wide pool, runs the transfer with a limit on the body and a guard
 * on redirects, and returns the handle on success and on error alike. The size limit and CA file
 * come from settings behind one mutex and are read before the transfer starts, so a change applies
 * to later requests. parse_url() serves both the first check and the redirect guard, so both
 * compare origins in the same normalized form.
 */
#include "tovrin_providers_common/net.hpp"

#include <curl/curl.h>
#include <idn2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace tovrin_providers_common::net {
namespace {

// The mutex guards the other three fields. The getters return copies made while it is held, so no
// reference to a field leaves the lock.
struct Settings {
  std::mutex mutex;
  std::string ca_file;
  // 256 MiB, that is 268435456 bytes, until set_max_response_bytes() changes it.
  std::size_t max_response_bytes = std::size_t{256} * 1024 * 1024;
  // A missing key means the default address applies; an empty string stored here still counts as
  // set.
  std::map<Service, std::string> base_urls;
};

// Built on first use. C++ guarantees that only one thread runs the construction, so the setters
// and getters need no separate setup call.
Settings& settings() {
  static Settings s;
  return s;
}

// A process started with these variables (the tests of the shared library, which cannot
// reach the setters inside it) uses them where nothing was set explicitly. Only builds made for
// tests, benches and the demo read them: in a package the environment could send the account's
// tokens to another host or trust another host's certificate.
std::string environment_value(const char* name) {
#if TOVRIN_TEST_ENDPOINTS
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
#else
  (void)name;
  return {};
#endif
}

const char* base_url_variable(Service service) {
  switch (service) {
    case Service::Graph: return "TOVRIN_BASE_URL_GRAPH";
    case Service::Zoom: return "TOVRIN_BASE_URL_ZOOM";
    case Service::Gmail: return "TOVRIN_BASE_URL_GMAIL";
    case Service::GoogleCalendar: return "TOVRIN_BASE_URL_GOOGLE_CALENDAR";
    case Service::GooglePeople: return "TOVRIN_BASE_URL_GOOGLE_PEOPLE";
  }
  return "";
}

std::string compiled_base_url(Service service) {
  switch (service) {
    case Service::Graph: return "https://graph.microsoft.com/v1.0";
    case Service::Zoom: return "https://api.zoom.us/v2";
    case Service::Gmail: return "https://gmail.googleapis.com/gmail/v1";
    case Service::GoogleCalendar: return "https://www.googleapis.com/calendar/v3";
    case Service::GooglePeople: return "https://people.googleapis.com/v1";
  }
  return {};
}

std::string default_base_url(Service service) {
  // An empty result covers both an unset variable and a build that does not read the environment,
  // and both fall through to the compiled address. A value given to set_service_base_url() is
  // found earlier and never gets here.
  if (std::string from_environment = environment_value(base_url_variable(service)); !from_environment.empty())
    return from_environment;
  return compiled_base_url(service);
}

// One share handle for the whole process: DNS answers and TLS sessions are reused across
// requests even though every client object is short-lived. Connections are not put in the
// share: libcurl does not support one connection cache used by concurrent threads, so they
// live in the pooled easy handles below instead.
class SharedPool {
public:
  SharedPool() {
    // Global setup has to precede the first easy handle, which is why perform() calls pool()
    // before it takes one.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedPool::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedPool::unlock);
    // The lock callbacks are static and find the mutexes through this pointer, so the object must
    // keep its address. The deleted copy operations and the never-freed instance in pool() see to
    // that.
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  SharedPool(const SharedPool&) = delete;
  SharedPool& operator=(const SharedPool&) = delete;
  // Never cleaned up: easy handles on other threads may still use it at exit.

  CURLSH* handle() const { return share_; }

private:
  // libcurl names the kind of data it is about to use. With one mutex per kind, a DNS lookup on
  // one thread does not wait for a TLS session lookup on another.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<SharedPool*>(user)->mutexes_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<SharedPool*>(user)->mutexes_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    // Keeps the index inside the array. lock() and unlock() both map through here, so a pair
    // always hits the same mutex.
    return i < kLocks ? i : 0;
  }

  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, kLocks> mutexes_;
};

SharedPool& pool() {
  static SharedPool* p = new SharedPool();
  return *p;
}

// Idle easy handles, each keeping its open connections; one thread uses a handle at a
// time, and the next request takes it back with its connections (last in, first out).
class HandlePool {
public:
  // Removing the handle from idle_ is what gives the caller sole use of it until give(). With none
  // idle a new one is made outside the lock; that can fail and yield null, which perform() checks.
  // The number of handles in use is not limited here, only the number kept.
  CURL* take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  void give(CURL* h) {
    // This comes before the handle is offered again, because its options still point at the error
    // buffer, body sink and origin guard on the stack of the perform() call that is ending.
    curl_easy_reset(h);  // options go; connections, DNS and TLS session caches stay
    std::lock_guard lock(mutex_);
    // If 20 requests finish while the pool is empty and nothing is taken in between, 16 handles
    // are kept and the other four are closed with their connections.
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }

private:
  static constexpr std::size_t kMaxIdle = 16;
  std::mutex mutex_;
  std::vector<CURL*> idle_;
};

HandlePool& handles() {
  // Never deleted, so a request still running while static objects are destroyed can return its
  // handle.
  static HandlePool* p = new HandlePool();
  return *p;
}

// As the deleter of a unique_ptr this puts the handle back in the pool instead of destroying it,
// on a normal return and on a throw.
struct EasyReturner {
  void operator()(CURL* h) const { handles().give(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Carries the target string and its limit through libcurl's untyped user pointer. The overflow
// flag tells a refusal by write_body() apart from other write errors.
struct BodySink {
  std::string* body;
  std::size_t limit;
  bool overflow = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  std::size_t n = size * count;
  // The limit itself is still accepted: with a limit of 10 and 8 bytes stored, a chunk of 2 is
  // appended, while a chunk of 3 is refused whole.
  if (sink->body->size() + n > sink->limit) {
    sink->overflow = true;
    // A count that differs from n makes libcurl stop with CURLE_WRITE_ERROR, which classify()
    // reports as TooLarge once overflow is set.
    return 0;
  }
  sink->body->append(data, n);
  return n;
}

// Accepts the characters HTTP allows in a token. Blanks, colons and line breaks fail, so a method
// or header name that passes cannot end early or start another line.
bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool has_line_break_or_nul(std::string_view s) {
  // The explicit length 3 is needed: built from the literal alone, the view would stop at the NUL
  // and not search for it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string lower_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

HttpError classify(CURLcode code, const char* errbuf, const BodySink& sink, long redirects) {
  // The error buffer usually says more than the generic text for the code, but it can be empty,
  // and then the generic text is used.
  std::string detail = errbuf && *errbuf ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError(HttpError::Kind::Timeout, "the request timed out: " + detail);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpError(HttpError::Kind::Connect, "could not connect: " + detail);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return HttpError(HttpError::Kind::Tls, "secure connection failed: " + detail);
    case CURLE_UNSUPPORTED_PROTOCOL:
      // perform() lets only https through as the first address, so after at least one redirect
      // this code is about the redirect target.
      if (redirects > 0) {
        return HttpError(HttpError::Kind::Insecure, "redirect to a non-https address refused");
      }
      return HttpError(HttpError::Kind::InvalidRequest, "unsupported URL scheme: " + detail);
    case CURLE_URL_MALFORMAT:
      return HttpError(HttpError::Kind::InvalidRequest, "invalid URL: " + detail);
    case CURLE_WRITE_ERROR:
      if (sink.overflow) {
        return HttpError(HttpError::Kind::TooLarge,
                         "the response body exceeds " + std::to_string(sink.limit) + " bytes");
      }
      break;
    default:
      break;
  }
  return HttpError(HttpError::Kind::Other, detail);
}

// The origin (scheme, host, port) a request started at; a redirect that leaves it is
// stopped before the redirected request is sent, so a body with mail content never goes
// to a host it was not meant for.
struct OriginGuard {
  // The callback gets no easy handle from libcurl, only the user pointer, so the handle travels in
  // here.
  CURL* handle = nullptr;
  ParsedUrl origin;
  bool left = false;
};

bool same_origin(const ParsedUrl& a, const ParsedUrl& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// libcurl calls this once a connection is ready and before each request is sent, the first one
// included, which passes as its own origin. A redirect to another path on the same host passes;
// one to port 444 on that host does not. An address that cannot be read or parsed counts as a
// different origin, and the exception is caught here because it must not travel through libcurl's
// C code.
int check_origin(void* user, char*, char*, int, int) {
  auto* guard = static_cast<OriginGuard*>(user);
  char* effective = nullptr;
  bool same = false;
  if (curl_easy_getinfo(guard->handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    try {
      same = same_origin(parse_url(effective), guard->origin);
    } catch (const std::invalid_argument&) {
      same = false;
    }
  }
  if (same) return CURL_PREREQFUNC_OK;
  guard->left = true;
  return CURL_PREREQFUNC_ABORT;
}

}  // namespace

void set_ca_file(std::string path) {
  std::lock_guard lock(settings().mutex);
  settings().ca_file = std::move(path);
}

std::string ca_file() {
  {
    std::lock_guard lock(settings().mutex);
    // An empty path means not set, so passing an empty string to set_ca_file() brings back the
    // environment value or, without one, libcurl's default certificates.
    if (!settings().ca_file.empty()) return settings().ca_file;
  }
  return environment_value("TOVRIN_CA_FILE");
}

void set_max_response_bytes(std::size_t limit) {
  std::lock_guard lock(settings().mutex);
  settings().max_response_bytes = limit;
}

std::size_t max_response_bytes() {
  std::lock_guard lock(settings().mutex);
  return settings().max_response_bytes;
}

void set_service_base_url(Service service, std::string base_url) {
  std::lock_guard lock(settings().mutex);
  settings().base_urls[service] = std::move(base_url);
}

std::string service_base_url(Service service) {
  std::lock_guard lock(settings().mutex);
  auto it = settings().base_urls.find(service);
  // The fallback runs with the mutex held. default_base_url() must therefore not lock the settings
  // itself, as std::mutex cannot be locked twice by one thread.
  return it != settings().base_urls.end() ? it->second : default_base_url(service);
}

void reset_service_base_urls() {
  std::lock_guard lock(settings().mutex);
  settings().base_urls.clear();
}

Response perform(const Request& request) {
  if (request.method.empty() ||
      !std::all_of(request.method.begin(), request.method.end(),
                   [](char c) { return is_token_char(static_cast<unsigned char>(c)); })) {
    throw HttpError(HttpError::Kind::InvalidRequest, "invalid HTTP method");
  }
  ParsedUrl parsed;
  try {
    parsed = parse_url(request.url);
  } catch (const std::invalid_argument& e) {
    throw HttpError(HttpError::Kind::InvalidRequest, std::string("invalid URL: ") + e.what());
  }
  // parse_url() lower-cases the scheme, so "HTTP" is caught here as well.
  if (parsed.scheme == "http") {
    throw HttpError(HttpError::Kind::Insecure,
                    "plain http is refused: credentials are only sent over https");
  }
  if (parsed.scheme != "https") {
    throw HttpError(HttpError::Kind::InvalidRequest, "unsupported URL scheme: " + parsed.scheme);
  }

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&](const std::string& line) {
    // On failure the old list is untouched and still owned by headers. On success the result may
    // be the same head pointer as before, so ownership is released first; a plain reset() would
    // free the list that was just extended.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) throw HttpError(HttpError::Kind::Other, "out of memory");
    (void)headers.release();
    headers.reset(next);
  };
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
          return is_token_char(static_cast<unsigned char>(c));
        })) {
      throw HttpError(HttpError::Kind::InvalidRequest, "invalid header name");
    }
    if (has_line_break_or_nul(value)) {
      throw HttpError(HttpError::Kind::InvalidRequest, "invalid value for header " + name);
    }
    // "Name;" is curl's way to send a header with an empty value.
    add_header(value.empty() ? name + ";" : name + ": " + value);
  }
  add_header("Expect:");  // no 100-continue round trip for large bodies
  add_header("Accept:");  // send no header of our own

  (void)pool();  // global init before the first handle
  // Declared after headers, so it is destroyed first: the handle is reset before the header list
  // it points to is freed.
  std::unique_ptr<CURL, EasyReturner> easy(handles().take());
  if (!easy) throw HttpError(HttpError::Kind::Other, "cannot create an HTTP handle");
  CURL* h = easy.get();

  Response response;
  // The limit is copied here and holds for the whole transfer.
  BodySink sink{&response.body, max_response_bytes()};
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string ca = ca_file();

  curl_easy_setopt(h, CURLOPT_SHARE, pool().handle());
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Zero would mean no time limit to libcurl, so a zero or negative timeout becomes 1 ms.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, request.timeout.count())));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  OriginGuard guard{h, parsed, false};
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &check_origin);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &guard);

  if (request.body) {
    // The explicit size lets the body contain NUL bytes. libcurl does not copy data given through
    // CURLOPT_POSTFIELDS, so request.body has to stay unchanged until the transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    // Setting the post fields already selects POST; for PUT or PATCH only the method word is
    // replaced and the body is sent the same way.
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode rc = curl_easy_perform(h);
  // Tested before rc, because an abort by check_origin() comes back as a generic callback error
  // that classify() would report as Other.
  if (guard.left) throw HttpError(HttpError::Kind::Insecure, "redirect to another origin refused");
  if (rc != CURLE_OK) {
    long redirects = 0;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    long sent = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent);
    // Timed out before a byte of the request went out (the TCP or TLS connect never finished):
    // the server was not reached, and nothing of the request can have been acted on.
    if (rc == CURLE_OPERATION_TIMEDOUT && redirects == 0 && sent == 0)
      throw HttpError(HttpError::Kind::Connect,
                      "could not connect: " + std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    throw classify(rc, errbuf, sink, redirects);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<std::uint16_t>(status);
  long new_connections = 0;
  curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &new_connections);
  // The count covers the whole transfer, redirects included, so the flag is true only if no new
  // connection was opened at all.
  response.reused_connection = new_connections == 0;
  return response;
}

std::string ParsedUrl::serialize() const {
  std::string out = scheme + "://";
  if (!user_info.empty()) out += user_info + "@";
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

ParsedUrl parse_url(const std::string& text) {
  // A scheme is a letter followed by letters, digits, "+", "-" or "." and a colon.
  std::size_t colon = text.find(':');
  // Decided before libcurl sees the text, so that a relative reference is reported as such: "/a/b"
  // has no colon, and "1a:b" starts with a digit.
  bool has_scheme = colon != std::string::npos && colon > 0 &&
                    std::isalpha(static_cast<unsigned char>(text[0]));
  for (std::size_t i = 1; has_scheme && i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') has_scheme = false;
  }
  if (!has_scheme) throw std::invalid_argument("relative URL without a base");

  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) throw std::invalid_argument("out of memory");
  // Schemes unknown to libcurl are let through so that perform() can name them in its own error.
  // Characters such as blanks are percent-encoded instead of being refused.
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(),
                              CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
  if (rc != CURLUE_OK) throw std::invalid_argument(curl_url_strerror(rc));

  // Copies a part into a std::string and frees libcurl's buffer. A part that is not in the URL
  // gives nullopt, which keeps "no query" apart from a query with text.
  auto get = [&](CURLUPart part, unsigned flags) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(url.get(), part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  };

  ParsedUrl parsed;
  parsed.scheme = lower_ascii(get(CURLUPART_SCHEME, 0).value_or(""));
  parsed.host = lower_ascii(get(CURLUPART_HOST, 0).value_or(""));
  if (std::any_of(parsed.host.begin(), parsed.host.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    // International names in their ASCII (punycode) form, as a WHATWG parser gives them.
    char* ascii = nullptr;
    // The label "bücher" becomes "xn--bcher-kva", so both spellings of a host compare equal in
    // same_origin().
    if (idn2_to_ascii_8z(parsed.host.c_str(), &ascii, IDN2_NONTRANSITIONAL) != IDN2_OK || !ascii) {
      throw std::invalid_argument("invalid international domain name");
    }
    parsed.host = lower_ascii(ascii);
    idn2_free(ascii);
  }
  if (auto user = get(CURLUPART_USER, 0)) {
    parsed.user_info = *user;
    if (auto password = get(CURLUPART_PASSWORD, 0)) parsed.user_info += ":" + *password;
  }
  if (auto port = get(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) {
    int value = std::stoi(*port);
    // A default port is stored as no port, so an https address with ":443" and one without it have
    // the same origin and serialize alike. Port 8443 is kept.
    bool is_default = (parsed.scheme == "https" && value == 443) || (parsed.scheme == "http" && value == 80) ||
                      (parsed.scheme == "ftp" && value == 21) || (parsed.scheme == "ws" && value == 80) ||
                      (parsed.scheme == "wss" && value == 443);
    if (!is_default) parsed.port = static_cast<std::uint16_t>(value);
  }
  parsed.path = get(CURLUPART_PATH, 0).value_or("/");
  if (parsed.path.empty()) parsed.path = "/";
  parsed.query = get(CURLUPART_QUERY, 0);
  parsed.fragment = get(CURLUPART_FRAGMENT, 0);
  return parsed;
}

}  // namespace tovrin_providers_common::net
