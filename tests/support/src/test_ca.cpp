/*
 * Builds a throwaway certificate authority and two server certificates signed by it, then writes
 * them as PEM files for TLS tests. One certificate fits the local test names, the other carries a
 * name that should not match. make_cert serves both the self-signed root and the servers, and
 * failures of key generation, extensions, signing or PEM writing end in an exception through fail.
 * The CA's private key is never written, so nothing more can be issued once the constructor
 * returns.
 */
#include "tovrin_test/test_ca.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace tovrin_test {
namespace {

// One stateless deleter for all the C handles used here; overloads pick the matching free
// function.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(FILE* p) const { std::fclose(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("test CA: " + what); }

Key make_key() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) fail("key generation");
    return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context supplies the certificates that "hash" and "keyid:always" are computed from.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    // X509_add_ext stores a copy, so `ext` still has to be freed here; -1 appends it.
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) fail(std::string("extension ") + value);
}

// issuer == nullptr: self-signed CA.
Cert make_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
               const char* subject_alt_names) {
    Cert cert(X509_new());
    if (!cert) fail("X509_new");
    // The field counts from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);

    std::unique_ptr<BIGNUM, Free> serial(BN_new());
    // At most 63 random bits, which keeps the serial within 8 bytes and makes a clash under the
    // same CA very unlikely.
    BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()));

    // Starts an hour in the past, so a peer whose clock is slightly behind still accepts it. It
    // ends after 30 days, or 2,592,000 seconds.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    // Must precede the extensions, since the subject key identifier is a hash of this key.
    X509_set_pubkey(cert.get(), key);

    // Points into the certificate, so the entries added below change it directly.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Tovrin Tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
    // For the CA the signer is the certificate itself, so its subject must be complete before it
    // is copied as the issuer name.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

    // This comes before the authority identifier, which is taken from the signer's subject key
    // identifier; for the CA that is the one added here.
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (issuer == nullptr) {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_ext(cert.get(), signer, NID_subject_alt_name, subject_alt_names);
    }
    // Signing comes last because the signature covers all the fields above. X509_sign returns the
    // signature length, so failure is 0 and success is not 1.
    if (X509_sign(cert.get(), issuer ? issuer_key : key, EVP_sha256()) == 0) fail("sign");
    return cert;
}

// Truncates an existing file. The mode is set while the file is still empty, before key data goes
// in, and chmod is not affected by the umask.
std::unique_ptr<FILE, Free> open_file(const std::filesystem::path& path, mode_t mode) {
    std::unique_ptr<FILE, Free> f(std::fopen(path.c_str(), "w"));
    if (!f) fail("cannot write " + path.string());
    ::chmod(path.c_str(), mode);
    return f;
}

void write_cert(const std::filesystem::path& path, X509* cert) {
    auto f = open_file(path, 0644);
    if (PEM_write_X509(f.get(), cert) != 1) fail("write " + path.string());
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
    auto f = open_file(path, 0600);
    // No cipher is given, so the key is stored unencrypted and a server can load it without a
    // passphrase.
    if (PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        fail("write " + path.string());
    }
}

}  // namespace

// `dir` must already exist, since opening a file does not create folders.
TestCa::TestCa(const std::filesystem::path& dir)
    : ca_file_(dir / "ca.pem"),
      cert_file_(dir / "server.pem"),
      key_file_(dir / "server-key.pem"),
      wrong_cert_file_(dir / "wrong-host.pem"),
      wrong_key_file_(dir / "wrong-host-key.pem") {
    Key ca_key = make_key();
    Cert ca = make_cert(ca_key.get(), "Tovrin Test CA", nullptr, nullptr, nullptr);
    Key key = make_key();
    // Clients connecting by address need the IP entry. A wildcard covers one label: *.contoso.test
    // matches mail.contoso.test but not contoso.test, hence both forms.
    Cert cert = make_cert(key.get(), "localhost", ca.get(), ca_key.get(), "IP:127.0.0.1,DNS:localhost,DNS:contoso.test,DNS:*.contoso.test,DNS:fabrikam.test,DNS:*.fabrikam.test");
    Key wrong_key = make_key();
    // Signed by the same CA and equally current, so a client that trusts the CA should reject it
    // for its host name alone.
    Cert wrong = make_cert(wrong_key.get(), "wrong.invalid", ca.get(), ca_key.get(), "DNS:wrong.invalid");

    write_cert(ca_file_, ca.get());
    write_cert(cert_file_, cert.get());
    write_key(key_file_, key.get());
    write_cert(wrong_cert_file_, wrong.get());
    write_key(wrong_key_file_, wrong_key.get());
}

}  // namespace tovrin_test
