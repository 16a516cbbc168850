#include "tests/support/test_tls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace tavlo::test {

namespace {

bool add_ext(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject here, so that "hash" derives the subject key
  // identifier from its own public key.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

std::string make_loopback_certificate(const std::filesystem::path& dir) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) return "key generation failed";
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // Version 2 is X.509 v3 (the count starts at zero), which the extensions below need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from an hour back, so a client whose clock lags a little still accepts it, until one day
  // ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  if (!add_ext(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !add_ext(cert.get(), NID_subject_alt_name, "IP:127.0.0.1") ||
      !add_ext(cert.get(), NID_subject_key_identifier, "hash") ||
      !add_ext(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign"))
    return "extension failed";
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return "signing failed";

  std::unique_ptr<FILE, decltype(&std::fclose)> cf(std::fopen((dir / "cert.pem").c_str(), "w"), std::fclose);
  std::unique_ptr<FILE, decltype(&std::fclose)> kf(std::fopen((dir / "key.pem").c_str(), "w"), std::fclose);
  if (!cf || !kf) return "couldn't write the certificate files";
  if (PEM_write_X509(cf.get(), cert.get()) != 1) return "couldn't write cert.pem";
  // Written without a cipher, so the server loads the key with no passphrase.
  if (PEM_write_PrivateKey(kf.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return "couldn't write key.pem";
  return {};
}

}  // namespace tavlo::test
