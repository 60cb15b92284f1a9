/*
 * Builds a small certificate set in memory with OpenSSL: an issuer CA, a twin CA with the same
 * name but another key, four stranger CAs, and a leaf signed by the issuer. Bundles written to a
 * temporary folder are then checked through GSystemTrust against OpenSSL loading the same file
 * whole. A store filled by AddBundle must start empty and reach the same verification result as
 * the whole load. Afterwards it may hold only the certificates under the names verification looked
 * up, unless the bundle gets loaded whole.
 */
#include "net/GSystemTrust.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace {

// Deleters so that unique_ptr frees each OpenSSL object with its own free function.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Store = std::unique_ptr<X509_STORE, StoreFree>;

Key NewKey() { return Key(EVP_EC_gen("P-256")); }

void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  // The context names issuer and subject so that "hash" and "keyid:always" can derive key
  // identifiers. X509_add_ext stores a copy, so the local extension is freed.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  ASSERT_NE(extension, nullptr) << value;
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate named commonName for key, signed by issuerKey as issuer
// (itself when issuer is null); an authority when ca.
Cert MakeCert(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool ca, long serial) {
  Cert certificate(X509_new());
  X509* x = certificate.get();
  // Version value 2 is X.509 v3, which extensions require.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  // Valid from an hour back for a year, so verification now falls inside the validity window.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Orbel tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // Without an issuer the certificate is self-signed: its issuer name is its own subject, and its
  // own key signs it.
  X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : X509_get_subject_name(x));
  X509_set_pubkey(x, key);
  X509* signer = issuer != nullptr ? issuer : x;
  AddExtension(x, signer, NID_subject_key_identifier, "hash");
  // The authority key identifier is taken from the signer's subject key identifier, so a
  // self-signed certificate needs that one added first.
  AddExtension(x, signer, NID_authority_key_identifier, "keyid:always");
  if (ca) {
    AddExtension(x, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Signing comes last, after every field and extension it covers.
  X509_sign(x, issuerKey != nullptr ? issuerKey : key, EVP_sha256());
  return certificate;
}

std::string Pem(X509* certificate, bool withTrust = false) {
  BIO* out = BIO_new(BIO_s_mem());
  // With trust, the certificate is written with its auxiliary trust data as a TRUSTED CERTIFICATE
  // block.
  if (withTrust) {
    PEM_write_bio_X509_AUX(out, certificate);
  } else {
    PEM_write_bio_X509(out, certificate);
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  std::string text(data, static_cast<size_t>(size));
  BIO_free(out);
  return text;
}

int Verify(X509_STORE* store, X509* leaf) {
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  X509_STORE_CTX_init(context, store, leaf, nullptr);
  // Only the context's error code is returned: X509_V_OK on success, otherwise the reason.
  X509_verify_cert(context);
  const int error = X509_STORE_CTX_get_error(context);
  X509_STORE_CTX_free(context);
  return error;
}

int CertificatesIn(X509_STORE* store) {
  int count = 0;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    // Counts certificate objects only, skipping CRLs and other entries.
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) ++count;
  }
  return count;
}

// Authorities of every case: the server's issuer, one more with its very
// name but another key, and strangers.
class SystemTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    issuerKey_ = NewKey();
    twinKey_ = NewKey();
    otherKey_ = NewKey();
    leafKey_ = NewKey();
    issuer_ = MakeCert("Issuer CA", issuerKey_.get(), nullptr, nullptr, true, 1);
    // The twin shares the issuer's name but not its key, so it is found by name yet cannot have
    // signed the leaf. The four strangers share one key.
    twin_ = MakeCert("Issuer CA", twinKey_.get(), nullptr, nullptr, true, 2);
    for (long i = 0; i < 4; ++i) {
      strangers_.push_back(
          MakeCert(("Stranger CA " + std::to_string(i)).c_str(), otherKey_.get(), nullptr, nullptr, true, 10 + i));
    }
    leaf_ = MakeCert("mail.example.org", leafKey_.get(), issuer_.get(), issuerKey_.get(), false, 100);
  }

  std::string Strangers(size_t from, size_t to) const {
    std::string text;
    for (size_t i = from; i < to; ++i) text += Pem(strangers_[i].get());
    return text;
  }

  Key issuerKey_, twinKey_, otherKey_, leafKey_;
  Cert issuer_, twin_, leaf_;
  std::vector<Cert> strangers_;
  orbel::test::TempFolder dir_;
};

TEST_F(SystemTrust, VerifiesAsTheWholeBundleLoadedWouldAndParsesOnlyTheNamesAsked) {
  struct Row {
    const char* what;
    std::string bundle;
    bool twinInExtraFile;  // the twin added to the store directly, as an extra CA file is
    int expected;
    int certificatesParsed;  // -1: the bundle is loaded whole
  };
  const std::string issuer = Pem(issuer_.get());
  const std::string twin = Pem(twin_.get());
  // With only the issuer under the leaf's issuer name, 1 certificate is parsed. With the twin in
  // the bundle too, both are parsed, giving 2. A trust-settings block or a damaged block loads the
  // bundle whole, so the count must then match the library's.
  const Row rows[] = {
      {"the issuer among strangers", Strangers(0, 2) + issuer + Strangers(2, 4), false, X509_V_OK, 1},
      {"no issuer in the bundle", Strangers(0, 4), false, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 0},
      {"the issuer after a twin of its name", twin + Strangers(0, 1) + issuer, false, X509_V_OK, 2},
      {"a twin in the extra file, the issuer in the bundle", Strangers(0, 2) + issuer, true, X509_V_OK, 2},
      {"an authority with trust settings", Pem(strangers_[0].get(), true) + issuer, false, X509_V_OK, -1},
      {"a damaged block", issuer + "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n",
       false, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, -1},
      {"an empty bundle", "", false, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = dir_ / "bundle.pem";
    orbel::test::WriteAll(path, row.bundle);

    // What the library's own loading of the whole bundle decides.
    Store whole(X509_STORE_new());
    X509_STORE_load_file(whole.get(), path.c_str());
    if (row.twinInExtraFile) X509_STORE_add_cert(whole.get(), twin_.get());
    EXPECT_EQ(Verify(whole.get(), leaf_.get()), row.expected);

    GSystemTrust trust;
    {
      Store lazy(X509_STORE_new());
      ASSERT_TRUE(trust.AddBundle(lazy.get(), path));
      const int before = CertificatesIn(lazy.get());
      if (row.twinInExtraFile) {
        X509_STORE_add_cert(lazy.get(), twin_.get());
        // With the twin added directly and AddSameNames called, the issuer from the bundle is
        // still found, giving a count of 2.
        trust.AddSameNames(lazy.get());
      }
      EXPECT_EQ(Verify(lazy.get(), leaf_.get()), row.expected);
      // AddBundle itself parses nothing; certificates enter the store only once verification looks
      // up their name.
      EXPECT_EQ(before, 0);
      if (row.certificatesParsed >= 0) {
        EXPECT_EQ(CertificatesIn(lazy.get()), row.certificatesParsed);
      } else {
        EXPECT_EQ(CertificatesIn(lazy.get()), CertificatesIn(whole.get()));
      }
    }
  }
}

TEST_F(SystemTrust, AMissingBundleTrustsNothingAndLaterLookupsAreAnsweredFromTheStore) {
  GSystemTrust trust;
  Store missing(X509_STORE_new());
  // A missing file is no error for AddBundle, and the store then trusts nothing.
  ASSERT_TRUE(trust.AddBundle(missing.get(), dir_ / "no-such-bundle.pem"));
  EXPECT_EQ(Verify(missing.get(), leaf_.get()), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);

  // A second verification with the same store finds the issuer parsed once.
  const std::string path = dir_ / "bundle.pem";
  orbel::test::WriteAll(path, Strangers(0, 4) + Pem(issuer_.get()));
  Store store(X509_STORE_new());
  // The same GSystemTrust object serves a second store.
  ASSERT_TRUE(trust.AddBundle(store.get(), path));
  EXPECT_EQ(Verify(store.get(), leaf_.get()), X509_V_OK);
  EXPECT_EQ(Verify(store.get(), leaf_.get()), X509_V_OK);
  // Two verifications leave one certificate, so the second lookup was answered from the store
  // without parsing again.
  EXPECT_EQ(CertificatesIn(store.get()), 1);
}

}  // namespace
