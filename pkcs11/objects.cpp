// Objects: for each container its signature and encryption key pairs (public and private key
// objects) and certificates, and its CA certificate; attribute reads and object search.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

#include "module.h"

namespace kp11 {

namespace {

// DER of the SM2 curve's OID 1.2.156.10197.1.301.
const uint8_t kSm2Oid[] = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};

// Encodes the value in the platform's own byte order, sizeof(CK_ULONG) bytes, which is how
// CK_ULONG attributes such as CKA_CLASS and CKA_KEY_TYPE are read back by callers.
Bytes Ulong(CK_ULONG v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  return Bytes(p, p + sizeof v);
}
Bytes Bool(bool v) { return Bytes{static_cast<uint8_t>(v ? CK_TRUE : CK_FALSE)}; }
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Drops leading zero bytes but always keeps at least one byte, so an all-zero field becomes a
// single 0x00 rather than an empty value.
Bytes StripZeros(const uint8_t* p, size_t n) {
  while (n > 1 && *p == 0) {
    ++p;
    --n;
  }
  return Bytes(p, p + n);
}

Bytes Sha1(const Bytes& data) {
  Bytes out(SHA_DIGEST_LENGTH);
  SHA1(data.data(), data.size(), out.data());
  return out;
}

// The same SHA-1 is used for the key objects' CKA_ID and their certificate's CKA_ID, so callers
// can pair them. Certificate moduli come from BN_bn2bin without leading zeros, matching
// StripZeros, so both sides hash the same bytes.
Bytes KeyId(const PublicKey& key) { return Sha1(key.type == CKK_RSA ? key.modulus : key.point); }

// The key pair's public key from the SKF blob of the container's type (1 RSA, 2 ECC).
bool ParseBlob(ULONG container_type, const uint8_t* blob, size_t size, PublicKey* key) {
  // The RSA modulus sits right-aligned in its fixed field, so its k = BitLen/8 bytes start at
  // MAX_RSA_MODULUS_LEN - k. For example, BitLen 2048 gives k = 256, and only the last 256 bytes
  // are read.
  if (container_type == 1 && size >= sizeof(RSAPUBLICKEYBLOB)) {
    RSAPUBLICKEYBLOB b;
    memcpy(&b, blob, sizeof b);
    const size_t k = b.BitLen / 8;
    if (k == 0 || k > MAX_RSA_MODULUS_LEN) return false;
    key->type = CKK_RSA;
    key->modulus = StripZeros(b.Modulus + MAX_RSA_MODULUS_LEN - k, k);
    key->exponent = StripZeros(b.PublicExponent, MAX_RSA_EXPONENT_LEN);
    return true;
  }
  if (container_type == 2 && size >= sizeof(ECCPUBLICKEYBLOB)) {
    ECCPUBLICKEYBLOB b;
    memcpy(&b, blob, sizeof b);
    // Only 256-bit ECC keys are accepted, because PublicKey stores SM2 points as 65 bytes. Each
    // coordinate is taken from the second 32 bytes of its 64-byte field.
    if (b.BitLen != 256) return false;
    key->type = CKK_EC;
    key->point.assign(1, 0x04);
    key->point.insert(key->point.end(), b.XCoordinate + 32, b.XCoordinate + 64);
    key->point.insert(key->point.end(), b.YCoordinate + 32, b.YCoordinate + 64);
    return true;
  }
  return false;
}

// A certificate's parts that objects show.
struct Cert {
  // The name, serial and SubjectPublicKeyInfo fields hold DER encodings. has_key stays false when
  // the certificate's key is neither RSA nor a 65-byte encoded point.
  Bytes der, subject, issuer, serial, spki;
  PublicKey key;
  bool has_key = false;
};

template <class T, class F>
Bytes Der(T* obj, F i2d) {
  // Uses two passes of the i2d function. The first call with a null output only returns the
  // length, and the second writes into the sized buffer. An encoding failure yields an empty Bytes
  // value.
  const int n = i2d(obj, nullptr);
  if (n <= 0) return {};
  Bytes out(static_cast<size_t>(n));
  uint8_t* p = out.data();
  i2d(obj, &p);
  return out;
}

// Returns false only when the DER does not parse. A certificate whose key cannot be read still
// succeeds, with has_key false.
bool ParseCert(const Bytes& der, Cert* cert) {
  const uint8_t* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (x == nullptr) return false;
  cert->der = der;
  cert->subject = Der(X509_get_subject_name(x), i2d_X509_NAME);
  cert->issuer = Der(X509_get_issuer_name(x), i2d_X509_NAME);
  cert->serial = Der(const_cast<ASN1_INTEGER*>(X509_get0_serialNumber(x)), i2d_ASN1_INTEGER);
  cert->spki = Der(X509_get_X509_PUBKEY(x), i2d_X509_PUBKEY);
  // X509_get0_pubkey does not hand over ownership, so pkey is not freed here. Only the BIGNUMs
  // that EVP_PKEY_get_bn_param allocated are freed, and BN_free accepts the null left by a failed
  // lookup.
  if (EVP_PKEY* pkey = X509_get0_pubkey(x)) {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) &&
        EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e)) {
      cert->key.type = CKK_RSA;
      cert->key.modulus.resize(BN_num_bytes(n));
      BN_bn2bin(n, cert->key.modulus.data());
      cert->key.exponent.resize(BN_num_bytes(e));
      BN_bn2bin(e, cert->key.exponent.data());
      cert->has_key = true;
    } else {
      // If the RSA parameters are missing, the encoded public key is tried instead. Only a 65-byte
      // result, an uncompressed 256-bit point, is taken as the key.
      uint8_t point[133];
      size_t len = 0;
      if (EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point,
                                          &len) &&
          len == 65) {
        cert->key.type = CKK_EC;
        cert->key.point.assign(point, point + len);
        cert->has_key = true;
      }
    }
    BN_free(n);
    BN_free(e);
  }
  X509_free(x);
  return true;
}

Object Common(CK_OBJECT_CLASS cls, const std::string& label, bool is_private) {
  Object o;
  // Takes its handle from the process-wide counter in State, which is not token-local. Objects
  // built while loading are therefore only created under the module lock.
  o.handle = St().next_object++;
  o.cls = cls;
  o.is_private = is_private;
  o.attrs[CKA_CLASS] = Ulong(cls);
  o.attrs[CKA_TOKEN] = Bool(true);
  o.attrs[CKA_PRIVATE] = Bool(is_private);
  o.attrs[CKA_MODIFIABLE] = Bool(false);
  o.attrs[CKA_COPYABLE] = Bool(false);
  o.attrs[CKA_DESTROYABLE] = Bool(false);
  o.attrs[CKA_LABEL] = Str(label);
  return o;
}

Object CertObject(const Cert& cert, const std::string& label, const Bytes& id, bool ca) {
  Object o = Common(CKO_CERTIFICATE, label, false);
  o.attrs[CKA_CERTIFICATE_TYPE] = Ulong(CKC_X_509);
  o.attrs[CKA_TRUSTED] = Bool(false);
  o.attrs[CKA_CERTIFICATE_CATEGORY] = Ulong(ca ? 2 : 1);  // authority : token user
  const Bytes hash = Sha1(cert.der);
  // CKA_CHECK_VALUE holds the first three bytes of the SHA-1 of the certificate DER.
  o.attrs[CKA_CHECK_VALUE] = Bytes(hash.begin(), hash.begin() + 3);
  // Attributes with no data are stored as empty values. Reading them then returns length 0 instead
  // of CKR_ATTRIBUTE_TYPE_INVALID.
  o.attrs[CKA_START_DATE] = {};
  o.attrs[CKA_END_DATE] = {};
  o.attrs[CKA_SUBJECT] = cert.subject;
  o.attrs[CKA_ISSUER] = cert.issuer;
  o.attrs[CKA_SERIAL_NUMBER] = cert.serial;
  o.attrs[CKA_ID] = id;
  o.attrs[CKA_VALUE] = cert.der;
  o.attrs[CKA_URL] = {};
  o.attrs[CKA_HASH_OF_SUBJECT_PUBLIC_KEY] = {};
  o.attrs[CKA_HASH_OF_ISSUER_PUBLIC_KEY] = {};
  o.attrs[CKA_JAVA_MIDP_SECURITY_DOMAIN] = Ulong(0);
  if (!cert.spki.empty()) o.attrs[CKA_PUBLIC_KEY_INFO] = cert.spki;
  return o;
}

// Builds the CKA_ALLOWED_MECHANISMS value as consecutive native CK_ULONGs. With an 8-byte unsigned
// long, the five RSA signing mechanisms make a 40-byte value.
Bytes MechanismList(std::initializer_list<CK_MECHANISM_TYPE> list) {
  Bytes out;
  for (CK_MECHANISM_TYPE m : list) {
    Bytes one = Ulong(m);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

// The public and private key objects of one pair.
void KeyObjects(Token* token, HCONTAINER container, bool sign, const PublicKey& key, const std::string& label,
                const Cert* cert) {
  const Bytes id = KeyId(key);
  Bytes allowed;
  // Sets the allowed mechanisms by pair role. Signature pairs get the signing mechanisms, and
  // encryption pairs get only raw RSA or the SM2 decryption mechanism.
  if (key.type == CKK_RSA) {
    allowed = sign ? MechanismList({CKM_RSA_PKCS, CKM_SHA1_RSA_PKCS, CKM_SHA256_RSA_PKCS,
                                    CKM_SHA384_RSA_PKCS, CKM_SHA512_RSA_PKCS})
                   : MechanismList({CKM_RSA_PKCS});
  } else {
    allowed = sign ? MechanismList({CKM_KARVEL_SM2, CKM_KARVEL_SM3_SM2}) : MechanismList({CKM_KARVEL_SM2_DECRYPT});
  }
  // Builds both objects of the pair from the same label, ID, container and key. They differ only
  // in privacy and the usage attributes below.
  for (CK_OBJECT_CLASS cls : {CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}) {
    const bool priv = cls == CKO_PRIVATE_KEY;
    Object o = Common(cls, label, priv);
    o.container = container;
    o.sign_pair = sign;
    o.key = key;
    o.attrs[CKA_KEY_TYPE] = Ulong(key.type);
    o.attrs[CKA_ID] = id;
    o.attrs[CKA_START_DATE] = {};
    o.attrs[CKA_END_DATE] = {};
    o.attrs[CKA_DERIVE] = Bool(false);
    o.attrs[CKA_LOCAL] = Bool(false);
    o.attrs[CKA_KEY_GEN_MECHANISM] = Ulong(CK_UNAVAILABLE_INFORMATION);
    o.attrs[CKA_ALLOWED_MECHANISMS] = allowed;
    o.attrs[CKA_SUBJECT] = cert != nullptr ? cert->subject : Bytes();
    if (cert != nullptr && !cert->spki.empty()) o.attrs[CKA_PUBLIC_KEY_INFO] = cert->spki;
    if (key.type == CKK_RSA) {
      o.attrs[CKA_MODULUS] = key.modulus;
      // Counts the bit size from the stripped modulus length, so 256 bytes gives 2048.
      o.attrs[CKA_MODULUS_BITS] = Ulong(key.modulus.size() * 8);
      o.attrs[CKA_PUBLIC_EXPONENT] = key.exponent;
    } else {
      o.attrs[CKA_EC_PARAMS] = Bytes(kSm2Oid, kSm2Oid + sizeof kSm2Oid);
      // Wraps the point in a DER OCTET STRING with a one-byte length, which fits because 65 is
      // under 128. The result is 04 41 followed by the 65 point bytes, 67 bytes in total.
      Bytes point{0x04, static_cast<uint8_t>(key.point.size())};  // DER OCTET STRING
      point.insert(point.end(), key.point.begin(), key.point.end());
      o.attrs[CKA_EC_POINT] = point;
    }
    if (priv) {
      o.attrs[CKA_SENSITIVE] = Bool(true);
      o.attrs[CKA_ALWAYS_SENSITIVE] = Bool(true);
      o.attrs[CKA_EXTRACTABLE] = Bool(false);
      o.attrs[CKA_NEVER_EXTRACTABLE] = Bool(true);
      // A signature pair only signs, and an encryption pair only decrypts and unwraps. CKA_SIGN
      // and CKA_DECRYPT are therefore always opposite.
      o.attrs[CKA_SIGN] = Bool(sign);
      o.attrs[CKA_SIGN_RECOVER] = Bool(false);
      o.attrs[CKA_DECRYPT] = Bool(!sign);
      o.attrs[CKA_UNWRAP] = Bool(!sign);
      o.attrs[CKA_WRAP_WITH_TRUSTED] = Bool(false);
      o.attrs[CKA_ALWAYS_AUTHENTICATE] = Bool(false);
      if (key.type == CKK_RSA) {
        // These attribute types are never stored in attrs. C_GetAttributeValue checks this list
        // first and answers CKR_ATTRIBUTE_SENSITIVE for them.
        o.sensitive = {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2,
                       CKA_COEFFICIENT};
      } else {
        o.sensitive = {CKA_VALUE};
      }
    } else {
      o.attrs[CKA_ENCRYPT] = Bool(false);
      o.attrs[CKA_VERIFY] = Bool(false);
      o.attrs[CKA_VERIFY_RECOVER] = Bool(false);
      o.attrs[CKA_WRAP] = Bool(false);
      o.attrs[CKA_TRUSTED] = Bool(false);
    }
    token->objects.push_back(std::move(o));
  }
}

// Reads an SKF export with the size rule into out; false when there is none.
template <class F>
bool Export(F fn, Bytes* out) {
  ULONG size = 0;
  // The first call asks only for the size. A zero size, meaning no such item, or a size above 1
  // MiB ends the read with false.
  if (fn(nullptr, &size) != SAR_OK || size == 0 || size > (1u << 20)) return false;
  out->resize(size);
  // The second call may report fewer bytes than the first one did, so the buffer is trimmed to the
  // size actually returned.
  if (fn(out->data(), &size) != SAR_OK || size > out->size()) return false;
  out->resize(size);
  return true;
}

void LoadContainer(Token* token, const std::string& name) {
  std::string n = name;
  HCONTAINER c = nullptr;
  // SKF takes a non-const char pointer, so the name is copied into a writable string first. A
  // container that fails to open is skipped without error.
  if (SKF_OpenContainer(token->app, &n[0], &c) != SAR_OK) return;
  // The handle is recorded as soon as the container opens, even if no objects come from it.
  // CloseObjects can then close every opened container.
  token->containers.push_back(c);
  ULONG type = 0;
  // A failed type query leaves type 0, which skips the public key export below while still loading
  // certificates.
  if (SKF_GetContainerType(c, &type) != SAR_OK) type = 0;
  for (BOOL sign : {TRUE, FALSE}) {
    const std::string label = name + (sign ? "/sign" : "/enc");
    Cert cert;
    Bytes der;
    const bool has_cert = Export([&](BYTE* p, ULONG* len) { return SKF_ExportCertificate(c, sign, p, len); }, &der) &&
                          ParseCert(der, &cert);
    // The buffer is sized for either blob type, because the container type decides which blob
    // layout ParseBlob reads.
    uint8_t blob[sizeof(RSAPUBLICKEYBLOB) + sizeof(ECCPUBLICKEYBLOB)] = {};
    ULONG size = sizeof blob;
    PublicKey key;
    const bool has_key = type != 0 && SKF_ExportPublicKey(c, sign, blob, &size) == SAR_OK &&
                         ParseBlob(type, blob, size, &key);
    if (has_key) KeyObjects(token, c, sign != FALSE, key, label, has_cert ? &cert : nullptr);
    if (has_cert) {
      // The certificate's ID comes from the exported key when there is one, so it matches the key
      // objects. Otherwise it comes from the certificate's own key, or is empty.
      const Bytes id = has_key ? KeyId(key) : cert.has_key ? KeyId(cert.key) : Bytes();
      token->objects.push_back(CertObject(cert, label, id, false));
    }
  }
  Bytes der;
  Cert ca;
  if (Export([&](BYTE* p, ULONG* len) { return SKF_ExportCACertificate(c, p, len); }, &der) && ParseCert(der, &ca))
    token->objects.push_back(CertObject(ca, name + "/ca", ca.has_key ? KeyId(ca.key) : Bytes(), true));
}

// Every template entry must match an attribute of the same type byte for byte, including length. A
// CKA_CLASS entry therefore needs exactly sizeof(CK_ULONG) bytes. An empty template matches every
// object.
bool Matches(const Object& o, const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
  for (CK_ULONG i = 0; i < count; ++i) {
    auto it = o.attrs.find(tmpl[i].type);
    if (it == o.attrs.end() || it->second.size() != tmpl[i].ulValueLen) return false;
    if (tmpl[i].ulValueLen != 0 && memcmp(it->second.data(), tmpl[i].pValue, tmpl[i].ulValueLen) != 0)
      return false;
  }
  return true;
}

}  // namespace

bool Object::Flag(CK_ATTRIBUTE_TYPE type) const {
  auto it = attrs.find(type);
  // Counts as set only when the value is exactly one byte equal to CK_TRUE. A missing attribute
  // reads as false.
  return it != attrs.end() && it->second.size() == 1 && it->second[0] == CK_TRUE;
}

Object* Token::Find(CK_OBJECT_HANDLE handle) {
  for (Object& o : objects)
    if (o.handle == handle) return &o;
  return nullptr;
}

CK_RV LoadObjects(Token* token) {
  // Loading runs once per token until CloseObjects clears the flag. The flag is set only after the
  // container list was read successfully.
  if (token->objects_loaded) return CKR_OK;
  ULONG size = 0;
  ULONG sar = SKF_EnumContainer(token->app, nullptr, &size);
  // Two extra zero bytes beyond the reported size keep the name list terminated for NameList, even
  // when the key reports size 0 and the second call is skipped.
  std::vector<char> list(size + 2, '\0');
  if (sar == SAR_OK && size != 0) sar = SKF_EnumContainer(token->app, list.data(), &size);
  // MapSkf also checks whether the key was pulled, so a failed listing on a removed key reports
  // the removal.
  if (sar != SAR_OK) return MapSkf(sar, token);
  for (const std::string& name : NameList(list)) LoadContainer(token, name);
  token->objects_loaded = true;
  return CKR_OK;
}

void CloseObjects(Token* token) {
  for (HCONTAINER c : token->containers) SKF_CloseContainer(c);
  token->containers.clear();
  token->objects.clear();
  token->objects_loaded = false;
}

// Private key objects are shown only after a user login through this module. An SO login does not
// reveal them.
bool Visible(const Token& token, const Object& object) { return !object.is_private || token.login == CKU_USER; }

}  // namespace kp11

using namespace kp11;

extern "C" {

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount) {
  return OnSession(hSession, [&](Session*, Token* t) -> CK_RV {
    // A null template is allowed only with a zero count, which returns CKR_OK without touching any
    // object attribute.
    if (pTemplate == nullptr && ulCount != 0) return CKR_ARGUMENTS_BAD;
    if (CK_RV rv = LoadObjects(t)) return rv;
    Object* o = t->Find(hObject);
    if (o == nullptr || !Visible(*t, *o)) return CKR_OBJECT_HANDLE_INVALID;
    CK_RV result = CKR_OK;
    // Every entry is processed even after an error. Each failing entry gets
    // CK_UNAVAILABLE_INFORMATION, and the result is the first error met in template order.
    for (CK_ULONG i = 0; i < ulCount; ++i) {
      CK_ATTRIBUTE& a = pTemplate[i];
      CK_RV rv = CKR_OK;
      auto it = o->attrs.find(a.type);
      // The sensitive check comes first, because those types have no entry in attrs and would
      // otherwise read as CKR_ATTRIBUTE_TYPE_INVALID.
      if (std::find(o->sensitive.begin(), o->sensitive.end(), a.type) != o->sensitive.end()) {
        rv = CKR_ATTRIBUTE_SENSITIVE;
      } else if (it == o->attrs.end()) {
        rv = CKR_ATTRIBUTE_TYPE_INVALID;
      } else if (a.pValue == nullptr) {
        a.ulValueLen = it->second.size();
      } else if (a.ulValueLen < it->second.size()) {
        rv = CKR_BUFFER_TOO_SMALL;
      } else {
        if (!it->second.empty()) memcpy(a.pValue, it->second.data(), it->second.size());
        a.ulValueLen = it->second.size();
      }
      if (rv != CKR_OK) {
        a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        if (result == CKR_OK) result = rv;
      }
    }
    return result;
  });
}

CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize) {
  return OnSession(hSession, [&](Session*, Token* t) -> CK_RV {
    if (pulSize == nullptr) return CKR_ARGUMENTS_BAD;
    if (CK_RV rv = LoadObjects(t)) return rv;
    Object* o = t->Find(hObject);
    if (o == nullptr || !Visible(*t, *o)) return CKR_OBJECT_HANDLE_INVALID;
    CK_ULONG size = 0;
    // The size is the sum of the attribute value bytes only. Sensitive attributes and map overhead
    // are not counted.
    for (const auto& a : o->attrs) size += a.second.size();
    *pulSize = size;
    return CKR_OK;
  });
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  return OnSession(hSession, [&](Session* s, Token* t) -> CK_RV {
    if (pTemplate == nullptr && ulCount != 0) return CKR_ARGUMENTS_BAD;
    // Entries are checked for a null pValue with a nonzero length before the session state is
    // touched. A bad template therefore leaves any active operation as it was.
    for (CK_ULONG i = 0; i < ulCount; ++i)
      if (pTemplate[i].pValue == nullptr && pTemplate[i].ulValueLen != 0) return CKR_ARGUMENTS_BAD;
    if (s->op != Op::None) return CKR_OPERATION_ACTIVE;
    if (CK_RV rv = LoadObjects(t)) return rv;
    s->EndOp();
    // The matching handles are captured at init time. A later login or logout does not change what
    // C_FindObjects returns for this search.
    for (const Object& o : t->objects)
      if (Visible(*t, o) && Matches(o, pTemplate, ulCount)) s->found.push_back(o.handle);
    s->op = Op::Find;
    return CKR_OK;
  });
}

CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                    CK_ULONG_PTR pulObjectCount) {
  return OnSession(hSession, [&](Session* s, Token*) -> CK_RV {
    if ((phObject == nullptr && ulMaxObjectCount != 0) || pulObjectCount == nullptr) return CKR_ARGUMENTS_BAD;
    if (s->op != Op::Find) return CKR_OPERATION_NOT_INITIALIZED;
    CK_ULONG n = 0;
    while (n < ulMaxObjectCount && s->found_next < s->found.size()) phObject[n++] = s->found[s->found_next++];
    *pulObjectCount = n;
    return CKR_OK;
  });
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
  return OnSession(hSession, [&](Session* s, Token*) -> CK_RV {
    if (s->op != Op::Find) return CKR_OPERATION_NOT_INITIALIZED;
    s->EndOp();
    return CKR_OK;
  });
}

}  // extern "C"
