/*
 * Builds a throwaway P-256 key and an X.509 certificate signed with it, and returns both as PEM
 * text. Each OpenSSL object sits in an owning pointer, so a failed Check can throw from any step
 * without a leak. The certificate is filled in field by field and signed last, since the signature
 * covers everything set before it.
 */
#include "support/self_signed.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace testkit {
namespace {

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using Ext = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;
using Bignum = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("self-signed certificate: ") + what);
}

// The memory BIO owns the bytes behind `data`, so they are copied into the string before the BIO
// is freed on return.
std::string Pem(const std::function<int(BIO*)>& write) {
  Bio bio(BIO_new(BIO_s_mem()));
  Check(bio && write(bio.get()) == 1, "PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

SelfSigned MakeSelfSigned() {
  Key key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key");
  Cert cert(X509_new());
  Check(cert != nullptr, "X509_new");
  X509* x = cert.get();
  // A random serial: two certificates of one test never look like the same one.
  Bignum serial(BN_new());
  Check(serial && BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x)) != nullptr,
        "serial");
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  Check(X509_set_version(x, 2) == 1, "version");
  // Starts an hour in the past, so a slightly slow clock still accepts it; with the end below, the
  // validity spans 25 hours.
  Check(X509_gmtime_adj(X509_getm_notBefore(x), -3600) != nullptr, "notBefore");
  Check(X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600) != nullptr, "notAfter");
  Check(X509_set_pubkey(x, key.get()) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(x);
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                                   0) == 1,
        "subject");
  Check(X509_set_issuer_name(x, name) == 1, "issuer");
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject here. "hash" is computed from the subject's public
  // key, so the key must already be set.
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                            std::pair{NID_subject_key_identifier, "hash"}}) {
    // X509_add_ext stores a copy, so `ext` still frees its own.
    Ext ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    Check(ext && X509_add_ext(x, ext.get(), -1) == 1, "extension");
  }
  // Returns the signature's size on success, hence > 0 and not == 1.
  Check(X509_sign(x, key.get(), EVP_sha256()) > 0, "sign");
  return SelfSigned{
      Pem([&](BIO* b) { return PEM_write_bio_X509(b, x); }),
      Pem([&](BIO* b) {
        // No cipher is given, so the key is written unencrypted.
        return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
      }),
  };
}

}  // namespace testkit
