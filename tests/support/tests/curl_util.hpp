/*
 * Wraps one libcurl easy handle for the tests. The constructor sets time-outs and points libcurl
 * at buffers inside the object, set() and upload() add options, and perform() runs the transfer
 * and returns the code, body and error text together.
 */
#pragma once

#include <curl/curl.h>

#include <string>

// Small libcurl helpers for the peer smoke tests.
namespace test_curl {

inline size_t append(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

struct Source {
    std::string data;
    size_t pos = 0;
};

inline size_t read_source(char* buf, size_t size, size_t n, void* in) {
    auto* src = static_cast<Source*>(in);
    // `len` is at most what remains, so `pos` cannot pass the end and the subtraction cannot wrap.
    // Returning 0 tells libcurl the upload is over.
    size_t len = std::min(size * n, src->data.size() - src->pos);
    src->data.copy(buf, len, src->pos);
    src->pos += len;
    return len;
}

struct Result {
    CURLcode code = CURLE_OK;
    std::string body;
    std::string error;
};

// A handle with TLS verification on and bounded time-outs.
class Easy {
public:
    Easy() : curl_(curl_easy_init()) {
        set(CURLOPT_CONNECTTIMEOUT, 10L);
        set(CURLOPT_TIMEOUT, 20L);
        set(CURLOPT_WRITEFUNCTION, append);
        set(CURLOPT_WRITEDATA, &result_.body);
        set(CURLOPT_ERRORBUFFER, error_);
    }
    ~Easy() { curl_easy_cleanup(curl_); }
    // The handle keeps pointers to this object's own members, and a copy would also clean the same
    // handle up twice.
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;

    // curl_easy_setopt is variadic and converts nothing: numbers must arrive as long or
    // curl_off_t, strings as char pointers.
    template <typename T>
    Easy& set(CURLoption option, T value) {
        curl_easy_setopt(curl_, option, value);
        return *this;
    }
    Easy& upload(const std::string& data) {
        source_.data = data;
        set(CURLOPT_UPLOAD, 1L);
        set(CURLOPT_READFUNCTION, read_source);
        set(CURLOPT_READDATA, &source_);
        set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.size()));
        return *this;
    }
    Result perform() {
        error_[0] = 0;
        result_.code = curl_easy_perform(curl_);
        result_.error = error_;
        return result_;
    }

private:
    CURL* curl_;
    Result result_;
    Source source_;
    char error_[CURL_ERROR_SIZE] = {};
};

}  // namespace test_curl
