#include "net/GSystemTrust.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The bundle behind one lookup: the subject name and the DER bytes of each
// certificate, read on the first lookup.
struct Bundle {
  struct Item {
    X509_NAME* name = nullptr;
    std::vector<unsigned char> der;
    bool added = false;
  };

  explicit Bundle(std::string file) : path(std::move(file)) {}
  ~Bundle() {
    for (Item& item : items) X509_NAME_free(item.name);
  }
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  std::string path;
  bool read = false;
  // The bundle holds more than plain certificates: it was loaded whole.
  bool whole = false;
  std::vector<Item> items;
};

// The subject name of a DER certificate, walking to it without decoding the
// rest (the public key above all); nullptr when the bytes are no certificate.
X509_NAME* SubjectOf(const unsigned char* der, long size) {
  const unsigned char* p = der;
  long left = size;
  long length = 0;
  int tag = 0;
  int tagClass = 0;
  // One header: false on a bad or indefinite one, or contents past the end.
  auto header = [&]() {
    const unsigned char* q = p;
    const int kind = ASN1_get_object(&q, &length, &tag, &tagClass, left);
    if ((kind & 0x80) != 0 || (kind & 0x01) != 0) return false;
    left -= static_cast<long>(q - p);
    p = q;
    return length >= 0 && length <= left;
  };
  auto skip = [&]() {
    p += length;
    left -= length;
  };
  // Certificate, then tbsCertificate: step inside each.
  for (int i = 0; i < 2; ++i) {
    if (!header() || tag != V_ASN1_SEQUENCE) return nullptr;
    left = length;
  }
  if (!header()) return nullptr;
  if (tagClass == V_ASN1_CONTEXT_SPECIFIC && tag == 0) {  // [0] version
    skip();
    if (!header()) return nullptr;
  }
  // serialNumber (read above), signature, issuer, validity.
  for (int i = 0; i < 3; ++i) {
    skip();
    if (!header()) return nullptr;
  }
  skip();
  const unsigned char* subject = p;
  return d2i_X509_NAME(nullptr, &subject, left);
}

// Loads the whole bundle into the store, as the library's own file lookup.
void LoadWhole(X509_LOOKUP* lookup, Bundle& bundle) {
  bundle.whole = true;
  for (Bundle::Item& item : bundle.items) X509_NAME_free(item.name);
  bundle.items.clear();
  X509_load_cert_crl_file(lookup, bundle.path.c_str(), X509_FILETYPE_PEM);
}

void ReadBundle(X509_LOOKUP* lookup, Bundle& bundle) {
  bundle.read = true;
  BIO* in = BIO_new_file(bundle.path.c_str(), "r");
  if (in == nullptr) return;  // no bundle: nothing trusted from it, as before
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long size = 0;
    if (PEM_read_bio(in, &name, &header, &data, &size) != 1) {
      // The end of the file, or something the library's reader would refuse
      // or read differently: leave that to it.
      const unsigned long error = ERR_peek_last_error();
      if (ERR_GET_LIB(error) != ERR_LIB_PEM || ERR_GET_REASON(error) != PEM_R_NO_START_LINE) {
        BIO_free(in);
        LoadWhole(lookup, bundle);
        return;
      }
      break;
    }
    const bool plain = std::strcmp(name, PEM_STRING_X509) == 0 || std::strcmp(name, PEM_STRING_X509_OLD) == 0;
    X509_NAME* subject = plain && header[0] == 0 ? SubjectOf(data, size) : nullptr;
    if (subject != nullptr) {
      Bundle::Item item;
      item.name = subject;
      item.der.assign(data, data + size);
      bundle.items.push_back(std::move(item));
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (subject == nullptr) {
      BIO_free(in);
      LoadWhole(lookup, bundle);
      return;
    }
  }
  BIO_free(in);
}

// Adds the bundle's certificates named name to the store; true when the
// bundle has one.
bool AddNamed(X509_LOOKUP* lookup, Bundle& bundle, const X509_NAME* name) {
  if (!bundle.read) ReadBundle(lookup, bundle);
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  bool found = false;
  for (Bundle::Item& item : bundle.items) {
    if (X509_NAME_cmp(item.name, name) != 0) continue;
    found = true;
    if (item.added) continue;
    item.added = true;
    const unsigned char* p = item.der.data();
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(item.der.size()));
    if (certificate == nullptr) continue;  // the library's reader skips it too
    X509_STORE_add_cert(store, certificate);
    X509_free(certificate);
  }
  return found;
}

// The store's object of that type and name into ret, borrowed from the store
// as the library's own lookups return theirs.
bool Borrow(X509_STORE* store, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
  if (X509_STORE_lock(store) != 1) return false;
  X509_OBJECT* object =
      X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), type, const_cast<X509_NAME*>(name));
  bool ok = false;
  if (object != nullptr && type == X509_LU_X509) {
    X509* certificate = X509_OBJECT_get0_X509(object);
    ok = X509_OBJECT_set1_X509(ret, certificate) == 1;
    if (ok) X509_free(certificate);
  } else if (object != nullptr && type == X509_LU_CRL) {
    X509_CRL* crl = X509_OBJECT_get0_X509_CRL(object);
    ok = X509_OBJECT_set1_X509_CRL(ret, crl) == 1;
    if (ok) X509_CRL_free(crl);
  }
  X509_STORE_unlock(store);
  return ok;
}

int LookUpBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
  auto* bundle = static_cast<Bundle*>(X509_LOOKUP_get_method_data(lookup));
  if (bundle == nullptr || name == nullptr || ret == nullptr) return 0;
  // Nothing this lookup reads is an error of the connection.
  ERR_set_mark();
  bool found = false;
  if (type == X509_LU_X509) {
    found = AddNamed(lookup, *bundle, name);
  } else if (!bundle->read) {
    ReadBundle(lookup, *bundle);
  }
  // A bundle loaded whole has its objects in the store already.
  if (bundle->whole) found = true;
  const bool ok = found && Borrow(X509_LOOKUP_get_store(lookup), type, name, ret);
  ERR_pop_to_mark();
  return ok ? 1 : 0;
}

void FreeBundle(X509_LOOKUP* lookup) {
  delete static_cast<Bundle*>(X509_LOOKUP_get_method_data(lookup));
  X509_LOOKUP_set_method_data(lookup, nullptr);
}

}  // namespace

GSystemTrust::GSystemTrust() {
  method_ = X509_LOOKUP_meth_new("Orbel system bundle");
  if (method_ != nullptr) {
    X509_LOOKUP_meth_set_get_by_subject(method_, &LookUpBySubject);
    X509_LOOKUP_meth_set_free(method_, &FreeBundle);
  }
}

GSystemTrust::~GSystemTrust() {
  if (method_ != nullptr) X509_LOOKUP_meth_free(method_);
}

std::string GSystemTrust::DefaultBundle() {
  // The library reads the variable the same way (not when set-user-id).
  const char* file = secure_getenv(X509_get_default_cert_file_env());
  return file != nullptr ? file : X509_get_default_cert_file();
}

bool GSystemTrust::AddBundle(x509_store_st* store, const std::string& path) {
  if (method_ == nullptr || store == nullptr) return false;
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, method_);
  if (lookup == nullptr) return false;
  if (X509_LOOKUP_get_method_data(lookup) == nullptr) X509_LOOKUP_set_method_data(lookup, new Bundle(path));
  return true;
}

bool GSystemTrust::AddDefaults(x509_store_st* store) {
  // The order of the library's default paths: file, folder, store URI.
  if (!AddBundle(store, DefaultBundle())) return false;
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  if (lookup == nullptr) return false;
  X509_LOOKUP_add_dir(lookup, nullptr, X509_FILETYPE_DEFAULT);
  lookup = X509_STORE_add_lookup(store, X509_LOOKUP_store());
  if (lookup == nullptr) return false;
  X509_LOOKUP_add_store(lookup, nullptr);
  ERR_clear_error();
  return true;
}

void GSystemTrust::AddSameNames(x509_store_st* store) {
  if (method_ == nullptr || store == nullptr) return;
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, method_);
  auto* bundle = lookup != nullptr ? static_cast<Bundle*>(X509_LOOKUP_get_method_data(lookup)) : nullptr;
  if (bundle == nullptr) return;
  std::vector<X509_NAME*> names;
  if (X509_STORE_lock(store) != 1) return;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (certificate == nullptr) continue;
    X509_NAME* name = X509_NAME_dup(X509_get_subject_name(certificate));
    if (name != nullptr) names.push_back(name);
  }
  X509_STORE_unlock(store);
  ERR_set_mark();
  for (X509_NAME* name : names) {
    if (!bundle->whole) AddNamed(lookup, *bundle, name);
    X509_NAME_free(name);
  }
  ERR_pop_to_mark();
}
