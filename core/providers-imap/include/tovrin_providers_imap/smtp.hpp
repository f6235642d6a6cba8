#pragma once
// SMTP submission over libcurl.

#include <string>
#include <vector>

#include "tovrin_domain/message.hpp"
#include "tovrin_domain/provider_results.hpp"
#include "tovrin_domain/time.hpp"
#include "tovrin_providers_imap/config.hpp"

namespace tovrin_providers_imap::smtp {

// "\"Name\" <email>", or the bare address without a display name.
std::string format_address(const tovrin_domain::MailAddress& address);

// The address part of an RFC 5322 mailbox text ("Name" <a@b> or a@b);
// ProviderError ParseFailed when it does not read as one.
std::string parse_mailbox(const std::string& text);

class SmtpClient {
public:
    SmtpClient(ImapConfig config, std::string password);
    // Submits the draft (To, Cc and Bcc in the envelope, no Bcc header) with the given Message-ID.
    // Answers the message exactly as it went out.
    std::string send(const tovrin_domain::MessageDraft& draft, const std::string& message_id,
              tovrin_domain::Timestamp now) const;

    // The URL, TLS mode and whether credentials go out, as chosen for the settings, in the
    // order they are tried: a server that does not speak TLS at once gets STARTTLS next.
    struct Plan {
        std::string url;
        bool require_tls = false;  // STARTTLS required (or implicit TLS)
        bool send_credentials = false;
    };
    std::vector<Plan> plans() const;

private:
    ImapConfig config_;
    std::string password_;
};

// "imap-sent:SECONDS-RANDOM".
std::string make_sent_message_id(tovrin_domain::Timestamp now);

}  // namespace tovrin_providers_imap::smtp
