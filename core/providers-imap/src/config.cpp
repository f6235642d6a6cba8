/*
 * Builds the IMAP provider from its stored JSON settings and its secrets. ImapMailProvider::create
 * loads the config and then the password from one context; load passes the JSON through parse,
 * which fills an ImapConfig field by field and turns JSON errors into ProviderError. The
 * connection log comes from the context, as the JSON has no field for it.
 */
#include "tovrin_providers_imap/config.hpp"

#include "tovrin_domain/provider_error.hpp"
#include "tovrin_providers_common/context.hpp"
#include "tovrin_providers_imap/provider.hpp"
#include "tovrin_wire/reader.hpp"

namespace tovrin_providers_imap {

namespace {

using tovrin_wire::FieldKind;

void read(tovrin_wire::Reader& r, ImapConfig& c) {
    // The case numbers below are positions in this list, so a field added or moved here needs its
    // case renumbered too.
    static const tovrin_wire::RecordShape kShape{"ImapConfig",
                                                 {{"host", FieldKind::required, "hostname"},
                                                  {"port", FieldKind::defaulted},
                                                  {"username", FieldKind::required},
                                                  {"useTLS", FieldKind::defaulted, "use_tls"},
                                                  {"smtpHost", FieldKind::defaulted},
                                                  {"smtpPort", FieldKind::defaulted},
                                                  {"smtpUseTls", FieldKind::defaulted}}};
    for (tovrin_wire::RecordReader rec(r, kShape); rec.next();) {
        switch (rec.field()) {
            case 0: r.read_string(c.host); break;
            case 1: c.port = r.read_u16(); break;
            case 2: r.read_string(c.username); break;
            case 3: c.use_tls = r.read_bool(); break;
            case 4:
                // An explicit null leaves the host unset, while an empty string is stored as
                // given.
                if (r.read_null()) {
                    c.smtp_host.reset();
                } else {
                    c.smtp_host = r.read_string();
                }
                break;
            case 5: c.smtp_port = r.read_u16(); break;
            case 6: c.smtp_use_tls = r.read_bool(); break;
            // The value must be read past, or the reader would still stand before it when the next
            // field is asked for.
            default: r.skip_value(); break;
        }
    }
}

}  // namespace

ImapConfig ImapConfig::parse(std::string_view json) {
    try {
        tovrin_wire::Reader r(json);
        ImapConfig config;
        read(r, config);
        // Kept inside the try, so a JsonError raised here becomes parse_failed as well.
        r.finish();
        return config;
    } catch (const tovrin_wire::JsonError& e) {
        throw tovrin_domain::ProviderError::parse_failed(e.what());
    }
}

ImapConfig ImapConfig::load(const tovrin_providers_common::ProviderContext& context) {
    ImapConfig config = parse(context.config_json("imap"));
    config.connection_log = context.connection_log;
    return config;
}

// Any ProviderError from the first name leads to the second, not just a missing secret; an error
// from the second reaches the caller.
std::string ImapConfig::password(const tovrin_providers_common::ProviderContext& context) {
    try {
        return context.secret("imap_password");
    } catch (const tovrin_domain::ProviderError&) {
        return context.secret("imap");
    }
}

ImapMailProvider ImapMailProvider::create(const tovrin_providers_common::ProviderContext& context) {
    ImapConfig config = ImapConfig::load(context);
    std::string password = ImapConfig::password(context);
    return ImapMailProvider(std::move(config), std::move(password));
}

}  // namespace tovrin_providers_imap
