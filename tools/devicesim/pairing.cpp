// OpenSSL side of pairing: key pairs, certificates, pair records.
#include "pairing.h"

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace devicesim {

namespace {

// Stateless deleters let the three unique_ptr aliases own OpenSSL objects, so an early return in
// any function here releases what was already made. unique_ptr does not call a deleter on a null
// pointer.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

Pkey new_rsa_key() { return Pkey(EVP_RSA_gen(2048)); }

// Copies the text out because BIO_get_mem_data only points into memory the BIO still owns. The
// callers free their BIO on return, so a view would dangle. Gives an empty string when nothing was
// written.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    return len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string();
}

std::string cert_pem(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) <= 0) return {};
    return bio_text(bio.get());
}

std::string private_key_pem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    // With no cipher and no passphrase the key is written as unencrypted PKCS#8, so the record can
    // be read without a prompt.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) <= 0) return {};
    return bio_text(bio.get());
}

bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context tells OpenSSL which certificates the extension refers to. "hash" takes the
    // subject's public key from it, so the key must be set in cert before this is called.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    // X509_add_ext appends a copy at position -1, the end, so ext is still owned here and is freed
    // on both outcomes.
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A ten-year certificate over subject_key, signed with issuer_key (self
// signed when issuer is null).
Cert make_cert(EVP_PKEY* subject_key, EVP_PKEY* issuer_key, X509* issuer, bool ca) {
    Cert cert(X509_new());
    if (!cert) return nullptr;
    // The version field counts from zero: 2 means X.509 v3, the version that permits the
    // extensions added below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    // Ten times 365 days is 315,360,000 seconds. Leap days are not counted, so the end falls a few
    // days before the tenth anniversary.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 365 * 10);
    X509_set_pubkey(cert.get(), subject_key);
    X509* iss = issuer ? issuer : cert.get();
    if (!add_ext(cert.get(), iss, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE")) return nullptr;
    if (!ca && !add_ext(cert.get(), iss, NID_key_usage, "critical,digitalSignature,keyEncipherment")) return nullptr;
    if (!add_ext(cert.get(), iss, NID_subject_key_identifier, "hash")) return nullptr;
    // The signature covers the whole body, so it comes after the last field and extension; a later
    // change would invalidate it.
    if (X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0) return nullptr;
    return cert;
}

// Decodes an RSA public key from PEM; the null structure argument accepts any container OpenSSL
// knows for it. The decoder's result is not tested because key stays null on failure, and the
// caller checks for that.
Pkey read_public_key(const std::string& pem) {
    EVP_PKEY* key = nullptr;
    OSSL_DECODER_CTX* ctx = OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, "RSA", EVP_PKEY_PUBLIC_KEY,
                                                          nullptr, nullptr);
    if (!ctx) return nullptr;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(pem.data());
    size_t len = pem.size();
    OSSL_DECODER_from_data(ctx, &data, &len);
    OSSL_DECODER_CTX_free(ctx);
    return Pkey(key);
}

void set_pem(plist_t dict, const char* key, const std::string& pem) {
    plist_dict_set_item(dict, key, plist_new_data(pem.data(), pem.size()));
}

}  // namespace

std::string generate_device_public_key() {
    Pkey key = new_rsa_key();
    if (!key) return {};
    OSSL_ENCODER_CTX* ctx =
        OSSL_ENCODER_CTX_new_for_pkey(key.get(), EVP_PKEY_PUBLIC_KEY, "PEM", "type-specific", nullptr);
    if (!ctx) return {};
    unsigned char* out = nullptr;
    size_t len = 0;
    std::string pem;
    if (OSSL_ENCODER_to_data(ctx, &out, &len) == 1 && out) {
        pem.assign(reinterpret_cast<char*>(out), len);
    }
    OPENSSL_free(out);
    OSSL_ENCODER_CTX_free(ctx);
    return pem;
}

plist_t make_pair_record(const std::string& device_public_key_pem, const std::string& host_id,
                         const std::string& system_buid) {
    // Parsed before the lock is taken and before host keys exist, so an unusable device key fails
    // without the cost of generating any.
    Pkey device_key = read_public_key(device_public_key_pem);
    if (!device_key) return nullptr;
    // One root and one host key pair per process, as a host keeps one set
    // for all its handsets; key generation is the slow part.
    static std::mutex keys_mutex;
    // Guarded by keys_mutex. A failed generation leaves its pointer null, so the next call tries
    // again. The certificates below are made anew on each call, from the same keys.
    static Pkey root_key, host_key;
    std::lock_guard<std::mutex> lock(keys_mutex);
    if (!root_key) root_key = new_rsa_key();
    if (!host_key) host_key = new_rsa_key();
    if (!root_key || !host_key) return nullptr;
    Cert root_cert = make_cert(root_key.get(), root_key.get(), nullptr, true);
    // Must be tested before the next two calls: make_cert reads a null issuer as a request for a
    // self-issued certificate and would carry on.
    if (!root_cert) return nullptr;
    Cert host_cert = make_cert(host_key.get(), root_key.get(), root_cert.get(), false);
    Cert device_cert = make_cert(device_key.get(), root_key.get(), root_cert.get(), false);
    if (!host_cert || !device_cert) return nullptr;

    plist_t record = plist_new_dict();
    set_pem(record, "DeviceCertificate", cert_pem(device_cert.get()));
    set_pem(record, "HostCertificate", cert_pem(host_cert.get()));
    set_pem(record, "HostPrivateKey", private_key_pem(host_key.get()));
    set_pem(record, "RootCertificate", cert_pem(root_cert.get()));
    set_pem(record, "RootPrivateKey", private_key_pem(root_key.get()));
    plist_dict_set_item(record, "HostID", plist_new_string(host_id.c_str()));
    plist_dict_set_item(record, "SystemBUID", plist_new_string(system_buid.c_str()));
    return record;
}

std::string random_uuid() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof(b)) != 1) {
        FILE* f = std::fopen("/dev/urandom", "rb");
        if (!f || std::fread(b, 1, sizeof(b), f) != sizeof(b)) {
            for (auto& c : b) c = 0x5a;
        }
        if (f) std::fclose(f);
    }
    // Marks the bytes as a version 4 UUID with the standard variant. For example, 0xF3 in b[6]
    // becomes 0x43, and 0xF3 in b[8] becomes 0xB3, so the third group starts with 4 and the fourth
    // with 8, 9, A or B.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    // 32 hex digits, 4 hyphens and the terminating null make 37.
    char out[37];
    std::snprintf(out, sizeof(out), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

}  // namespace devicesim
