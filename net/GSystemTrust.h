// GSystemTrust: the system's trusted certificate authorities in a TLS
// context's store, as SSL_CTX_set_default_verify_paths would put them there
// (the default bundle file, then the default hashed folder, then the default
// store URI), except that the bundle is not parsed whole on every
// connection: a lookup for a subject name reads the subject names of the
// bundle once and parses only the certificates with that name. Parsing the
// whole bundle (well over a hundred certificates) is most of the cost of a
// TLS connection to a local server.
//
// The trust is the same: a name lookup finds every certificate of the bundle
// with that name, before the folder and the store URI are asked, just as
// when the bundle was loaded whole. A bundle holding anything else than plain
// certificates (CRLs, certificates with trust settings) is loaded whole, as
// before, the first time a name is looked up.
//
// One object serves the stores it was added to; it must outlive them (free
// the TLS context first).
#pragma once

#include <string>

struct x509_store_st;
struct x509_lookup_method_st;

class GSystemTrust {
 public:
  GSystemTrust();
  ~GSystemTrust();
  GSystemTrust(const GSystemTrust&) = delete;
  GSystemTrust& operator=(const GSystemTrust&) = delete;

  // The bundle of the system: $SSL_CERT_FILE or the library's default file.
  static std::string DefaultBundle();

  // Adds the system's trust to store: DefaultBundle() looked up lazily, then
  // the default folder and store URI. False when the store refused a lookup.
  bool AddDefaults(x509_store_st* store);
  // Adds only the bundle at path, looked up lazily (the tests' entry).
  bool AddBundle(x509_store_st* store, const std::string& path);
  // After certificates were added to the store directly (an extra CA file):
  // brings in the bundle's certificates with the same names too, since a
  // name already in the store is never looked up again.
  void AddSameNames(x509_store_st* store);

 private:
  x509_lookup_method_st* method_ = nullptr;
};
