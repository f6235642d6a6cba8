/*
 * Sends mail with libcurl to an SmtpSink and checks what the sink wrote down. send() builds one
 * authenticated transfer, over implicit TLS or STARTTLS, and returns libcurl's result; the tests
 * then read the sink's messages. The SmtpSinkTest fixture shares one sink and clears it before
 * each test, while the restart test owns a separate one.
 */
#include "tovrin_test/smtp_sink.hpp"

#include "curl_util.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tovrin_test::SmtpSink;

namespace {

const std::string kPassword = R"(pa"ss\word)";

test_curl::Result send(const SmtpSink& sink, bool implicit_tls, const std::string& password,
                       const std::vector<std::string>& rcpts, const std::string& data,
                       const char* login_options = nullptr, const char* ca_file = "") {
    std::string url = std::string(implicit_tls ? "smtps" : "smtp") + "://127.0.0.1:" +
                      std::to_string(implicit_tls ? sink.tls_port() : sink.starttls_port());
    curl_slist* list = nullptr;
    // Appending copies each address, but the handle only refers to the list, so it is freed after
    // perform().
    for (const auto& r : rcpts) list = curl_slist_append(list, r.c_str());
    test_curl::Easy e;
    std::string ca = ca_file && !*ca_file ? sink.ca_file() : std::string();
    e.set(CURLOPT_URL, url.c_str())
        .set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL))
        .set(CURLOPT_USERNAME, sink.user().c_str())
        .set(CURLOPT_PASSWORD, password.c_str())
        .set(CURLOPT_MAIL_FROM, "<from@example.test>")
        .set(CURLOPT_MAIL_RCPT, list)
        .upload(data);
    if (!ca.empty()) e.set(CURLOPT_CAINFO, ca.c_str());
    if (login_options) e.set(CURLOPT_LOGIN_OPTIONS, login_options);
    auto r = e.perform();
    curl_slist_free_all(list);
    return r;
}

class SmtpSinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SmtpSink::Options options;
        options.password = kPassword;
        sink_ = new SmtpSink(options);
    }
    static void TearDownTestSuite() {
        delete sink_;
        sink_ = nullptr;
    }
    // The tests compare exact message counts, so each has to start with none.
    void SetUp() override { sink_->clear(); }
    static SmtpSink* sink_;
};
SmtpSink* SmtpSinkTest::sink_ = nullptr;

TEST_F(SmtpSinkTest, StarttlsAndImplicitTlsMessagesAreWrittenDown) {
    // The line with the leading dot is the hard case: SMTP doubles such a dot on the wire and the
    // receiver has to take it off again, so the stored data must equal this text exactly.
    const std::string body = "Subject: one\r\n\r\nhello\r\n.leading dot\r\n";
    auto r = send(*sink_, false, kPassword, {"<to@example.test>", "<cc@example.test>"}, body);
    ASSERT_EQ(r.code, CURLE_OK) << r.error;
    r = send(*sink_, true, kPassword, {"<other@example.test>"}, "Subject: two\r\n\r\nx\r\n", "AUTH=LOGIN");
    ASSERT_EQ(r.code, CURLE_OK) << r.error;

    ASSERT_TRUE(sink_->wait_for_messages(2));
    auto messages = sink_->messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].auth_user, sink_->user());
    // The addresses went out in angle brackets and are recorded without them.
    EXPECT_EQ(messages[0].mail_from, "from@example.test");
    EXPECT_EQ(messages[0].rcpt_to, (std::vector<std::string>{"to@example.test", "cc@example.test"}));
    EXPECT_TRUE(messages[0].tls);
    EXPECT_EQ(messages[0].data, body);
    EXPECT_EQ(messages[1].rcpt_to, (std::vector<std::string>{"other@example.test"}));
    EXPECT_EQ(messages[1].data, "Subject: two\r\n\r\nx\r\n");
}

TEST_F(SmtpSinkTest, WrongPasswordUnknownCaAndRejectedRecipientFail) {
    EXPECT_EQ(send(*sink_, false, "wrong", {"<to@example.test>"}, "x\r\n").code, CURLE_LOGIN_DENIED);
    // The last nullptr leaves the CA option unset, so libcurl does not know the sink's CA and
    // refuses the connection.
    EXPECT_NE(send(*sink_, true, kPassword, {"<to@example.test>"}, "x\r\n", nullptr, nullptr).code, CURLE_OK);
    // A refused recipient shows up in libcurl as a send error; the login before it succeeded.
    EXPECT_EQ(send(*sink_, true, kPassword, {"<reject@example.test>"}, "x\r\n").code, CURLE_SEND_ERROR);
    // Gives a late message 50 ms to show up before the sink is taken to be empty.
    EXPECT_FALSE(sink_->wait_for_messages(1, std::chrono::milliseconds(50)));
    EXPECT_TRUE(sink_->messages().empty());
}

TEST(SmtpSinkRestart, StopRefusesAndStartComesBackOnTheSamePorts) {
    SmtpSink sink;
    const int port = sink.starttls_port();
    sink.stop();
    EXPECT_NE(send(sink, false, sink.password(), {"<to@example.test>"}, "x\r\n").code, CURLE_OK);
    sink.start();
    EXPECT_EQ(sink.starttls_port(), port);
    auto r = send(sink, false, sink.password(), {"<to@example.test>"}, "x\r\n");
    EXPECT_EQ(r.code, CURLE_OK) << r.error;
    // Exactly one message: the attempt made while the sink was stopped left nothing behind.
    EXPECT_EQ(sink.messages().size(), 1u);
}

}  // namespace
