// The PKCS#11 module as a program loads it: dlopen() of the built libkarvel-pkcs11.so, its
// function list, against the simulated family-2 demo key.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "karvel-pkcs11.h"
#include "sim_keys.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The demo key's user PIN. Several cases below pass its length as a literal 8.
constexpr char kUserPin[] = "12345678";
// The demo key's SO (admin) PIN, also 8 characters.
constexpr char kAdminPin[] = "88888888";

// Loads the module once per process through the static initializer. A failure is reported as a
// test expectation and yields null, which every fixture's SetUp asserts against. RTLD_NOW makes
// symbols resolve at load time, so a missing one fails here rather than later. The library is
// never closed, so the list stays valid across all tests.
CK_FUNCTION_LIST* F() {
  static CK_FUNCTION_LIST* list = [] {
    void* lib = dlopen(KARVEL_PKCS11_MODULE, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    if (lib == nullptr) return static_cast<CK_FUNCTION_LIST*>(nullptr);
    // Only the function list is exported; everything else is reached through it.
    EXPECT_EQ(dlsym(lib, "C_Initialize"), nullptr);
    // Only this entry point is looked up by name; every other function is called through the list
    // it returns.
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib, "C_GetFunctionList"));
    CK_FUNCTION_LIST* l = nullptr;
    EXPECT_NE(get, nullptr);
    // If the call fails, l keeps its null value and the fixture's SetUp stops the test.
    if (get != nullptr) EXPECT_EQ(get(&l), CKR_OK);
    return l;
  }();
  return list;
}

// Token info text fields have a fixed length, are padded with blanks and carry no NUL, so trailing
// spaces are cut. A label "Default" padded to 32 bytes yields "Default". An all-blank field gives
// npos + 1 == 0, which is an empty string.
std::string Field(const unsigned char* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

// Each test plugs the simulated key "sg0", initializes the module, finds its single slot and opens
// a read-only session in ro_. TearDown finalizes, so the next test's C_Initialize starts fresh.
class Pkcs11Module : public ::testing::Test {
 protected:
  void SetUp() override {
    // f_ is null if the module could not be loaded.
    ASSERT_NE(f_, nullptr);
    ASSERT_TRUE(sim_.Plug("sg0", keysim::Kind::Mass2, "demo"));
    ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK);
    slot_ = OnlySlot();
    // OnlySlot returns -1 when the slot count is not exactly one.
    ASSERT_NE(slot_, CK_SLOT_ID(-1));
    ASSERT_EQ(f_->C_OpenSession(slot_, CKF_SERIAL_SESSION, nullptr, nullptr, &ro_), CKR_OK);
  }
  void TearDown() override {
    // Some tests have already finalized by this point; the return of this second call is ignored.
    if (f_ != nullptr) f_->C_Finalize(nullptr);
  }

  // Uses the two-call pattern: a null buffer asks only for the count of slots with a token
  // present, then a one-element buffer receives the ID.
  CK_SLOT_ID OnlySlot() {
    CK_ULONG n = 0;
    EXPECT_EQ(f_->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
    EXPECT_EQ(n, 1u);
    CK_SLOT_ID slot = CK_SLOT_ID(-1);
    // The buffer is filled only when the count is exactly 1, so a single CK_SLOT_ID is enough
    // room.
    if (n == 1) EXPECT_EQ(f_->C_GetSlotList(CK_TRUE, &slot, &n), CKR_OK);
    return slot;
  }
  // A session of 0 selects ro_, so a real handle of 0 could not be named here. The PIN length
  // comes from strlen.
  CK_RV Login(CK_USER_TYPE who = CKU_USER, const char* pin = kUserPin, CK_SESSION_HANDLE s = 0) {
    return f_->C_Login(s ? s : ro_, who, (CK_UTF8CHAR_PTR)pin, strlen(pin));
  }
  // At most 32 handles are returned by one search, and the result is shrunk to the count found.
  // The search runs on ro_, so which private objects show up depends on the current login.
  std::vector<CK_OBJECT_HANDLE> Find(std::vector<CK_ATTRIBUTE> tmpl) {
    std::vector<CK_OBJECT_HANDLE> out(32);
    CK_ULONG n = 0;
    EXPECT_EQ(f_->C_FindObjectsInit(ro_, tmpl.data(), tmpl.size()), CKR_OK);
    EXPECT_EQ(f_->C_FindObjects(ro_, out.data(), out.size(), &n), CKR_OK);
    EXPECT_EQ(f_->C_FindObjectsFinal(ro_), CKR_OK);
    out.resize(n);
    return out;
  }
  // The one object of that class and label.
  CK_OBJECT_HANDLE Object(CK_OBJECT_CLASS cls, const std::string& label) {
    // Matches on both class and label. The label is compared by size(), without a terminator.
    auto found = Find({{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, (void*)label.data(), label.size()}});
    EXPECT_EQ(found.size(), 1u) << label;
    // Returns CK_INVALID_HANDLE when nothing matches, and the first handle when several match.
    return found.empty() ? CK_INVALID_HANDLE : found[0];
  }
  // Uses the two-call pattern: the first call with a null pValue learns the length, and the second
  // fills a buffer of exactly that size.
  Bytes Attr(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE a{type, nullptr, 0};
    EXPECT_EQ(f_->C_GetAttributeValue(ro_, h, &a, 1), CKR_OK);
    Bytes v(a.ulValueLen);
    a.pValue = v.data();
    EXPECT_EQ(f_->C_GetAttributeValue(ro_, h, &a, 1), CKR_OK);
    return v;
  }
  // Reads the flags afresh on each call, so the PIN-counter flags reflect the most recent login
  // attempt.
  CK_FLAGS TokenFlags() {
    CK_TOKEN_INFO info;
    EXPECT_EQ(f_->C_GetTokenInfo(slot_, &info), CKR_OK);
    return info.flags;
  }
  // Single-part signing. The 512 bytes of room cover a 256-byte RSA-2048 signature and a 64-byte
  // SM2 r || s. The signature is trimmed to the returned length, or emptied on failure; an init
  // failure returns before sig is touched.
  CK_RV Sign(CK_SESSION_HANDLE s, CK_MECHANISM mech, CK_OBJECT_HANDLE key, const Bytes& data, Bytes* sig) {
    CK_RV rv = f_->C_SignInit(s, &mech, key);
    if (rv != CKR_OK) return rv;
    sig->assign(512, 0);
    CK_ULONG len = sig->size();
    // const_cast is needed because the C interface takes non-const input pointers; the data is not
    // changed.
    rv = f_->C_Sign(s, const_cast<uint8_t*>(data.data()), data.size(), sig->data(), &len);
    sig->resize(rv == CKR_OK ? len : 0);
    return rv;
  }
  // The output gets 16 bytes more than the input, which is more than any plaintext recovered here
  // can need, since RSA and SM2 cipher texts are longer than their plaintexts.
  CK_RV Decrypt(CK_SESSION_HANDLE s, CK_MECHANISM mech, CK_OBJECT_HANDLE key, const Bytes& in, Bytes* out) {
    CK_RV rv = f_->C_DecryptInit(s, &mech, key);
    if (rv != CKR_OK) return rv;
    out->assign(in.size() + 16, 0);
    CK_ULONG len = out->size();
    rv = f_->C_Decrypt(s, const_cast<uint8_t*>(in.data()), in.size(), out->data(), &len);
    out->resize(rv == CKR_OK ? len : 0);
    return rv;
  }

  // Each fixture instance takes the list loaded once by F().
  CK_FUNCTION_LIST* f_ = F();
  qtest::SimKeys sim_;
  CK_SLOT_ID slot_ = 0;
  CK_SESSION_HANDLE ro_ = 0;
};

// Parses a DER certificate and returns its public key, which the caller owns and must free.
// X509_get_pubkey takes its own reference, so freeing the certificate leaves the key valid.
// Returns null if the bytes do not parse.
EVP_PKEY* CertKey(const Bytes& der) {
  const uint8_t* p = der.data();
  X509* x = d2i_X509(nullptr, &p, der.size());
  if (x == nullptr) return nullptr;
  EVP_PKEY* k = X509_get_pubkey(x);
  X509_free(x);
  return k;
}

// The SM2 signature r || s verified by libcrypto over the data with the signer ID.
bool Sm2Verifies(EVP_PKEY* key, const Bytes& data, const Bytes& rs, const std::string& id) {
  // Only a raw 32-byte r followed by a 32-byte s is accepted.
  if (rs.size() != 64) return false;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // Each half is read as a big-endian integer, and set0 hands ownership of both to sig.
  ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr));
  unsigned char* der = nullptr;
  // The verifier expects a DER-encoded ECDSA-Sig-Value, so the raw pair is re-encoded first.
  const int der_len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
  // SM2 hashes the signer ID together with the public key ahead of the data, so the ID is set on
  // the key context before verification begins.
  EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size());
  // DigestVerifyInit then uses this key context instead of creating its own. The digest context
  // does not take ownership of it, which is why pctx is freed separately below.
  EVP_MD_CTX_set_pkey_ctx(md, pctx);
  const bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key) == 1 &&
                  EVP_DigestVerify(md, der, der_len, data.data(), data.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_CTX_free(pctx);
  OPENSSL_free(der);
  return ok;
}

// With an RSA key and no padding set, libcrypto verifies PKCS#1 v1.5, matching the module's
// *_RSA_PKCS mechanisms.
bool RsaVerifies(EVP_PKEY* key, const EVP_MD* md, const Bytes& data, const Bytes& sig) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, sig.data(), sig.size(), data.data(), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// The first encrypt call gives an upper bound on the length and the second writes the cipher text,
// after which out is trimmed to the real size. Any failure yields an empty result. The default
// padding for RSA is PKCS#1 v1.5.
Bytes Encrypt(EVP_PKEY* key, const Bytes& plain) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  size_t len = 0;
  Bytes out;
  if (EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_encrypt(ctx, nullptr, &len, plain.data(), plain.size()) == 1) {
    out.resize(len);
    if (EVP_PKEY_encrypt(ctx, out.data(), &len, plain.data(), plain.size()) == 1) {
      out.resize(len);
    } else {
      out.clear();
    }
  }
  EVP_PKEY_CTX_free(ctx);
  return out;
}

// Checks the token identity, which objects are visible before and after login, the link between
// each key pair and its certificate, and the mechanism list.
TEST_F(Pkcs11Module, TokenObjectsAndMechanisms) {
  CK_TOKEN_INFO info;
  ASSERT_EQ(f_->C_GetTokenInfo(slot_, &info), CKR_OK);
  EXPECT_EQ(Field(info.label, sizeof info.label), "Default");
  EXPECT_EQ(Field(info.serialNumber, sizeof info.serialNumber), "QK2DEMO000000001");
  EXPECT_TRUE(info.flags & CKF_LOGIN_REQUIRED);
  EXPECT_TRUE(info.flags & CKF_USER_PIN_TO_BE_CHANGED) << "the demo key's PINs are the defaults";

  const CK_OBJECT_CLASS cert = CKO_CERTIFICATE, pub = CKO_PUBLIC_KEY, priv = CKO_PRIVATE_KEY;
  // Six certificates: the four pair certificates plus the two CA certificates checked below. There
  // are four public keys.
  EXPECT_EQ(Find({{CKA_CLASS, (void*)&cert, sizeof cert}}).size(), 6u);
  EXPECT_EQ(Find({{CKA_CLASS, (void*)&pub, sizeof pub}}).size(), 4u);
  EXPECT_EQ(Find({{CKA_CLASS, (void*)&priv, sizeof priv}}).size(), 0u) << "private keys need the login";
  ASSERT_EQ(Login(), CKR_OK);
  // After login the four private keys of the labels below become visible.
  EXPECT_EQ(Find({{CKA_CLASS, (void*)&priv, sizeof priv}}).size(), 4u);

  // A pair and its certificate share CKA_ID; the certificate's key is the pair's.
  for (const char* label : {"RSA-2048/sign", "RSA-2048/enc", "SM2/sign", "SM2/enc"}) {
    // Every failure inside the loop is tagged with the label being checked.
    SCOPED_TRACE(label);
    const CK_OBJECT_HANDLE c = Object(CKO_CERTIFICATE, label), k = Object(CKO_PRIVATE_KEY, label),
                           p = Object(CKO_PUBLIC_KEY, label);
    // CKA_ID ties a certificate to its private and public keys.
    EXPECT_EQ(Attr(c, CKA_ID), Attr(k, CKA_ID));
    EXPECT_EQ(Attr(p, CKA_ID), Attr(k, CKA_ID));
    EXPECT_EQ(Attr(c, CKA_ID).size(), 20u);
    EVP_PKEY* key = CertKey(Attr(c, CKA_VALUE));
    ASSERT_NE(key, nullptr);
    // Whether the key should sign or decrypt is taken from the label suffix.
    const bool sign = std::string(label).find("/sign") != std::string::npos;
    // Boolean attributes come back as a single CK_BBOOL byte.
    EXPECT_EQ(Attr(k, CKA_SIGN), Bytes{CK_BBOOL(sign)});
    EXPECT_EQ(Attr(k, CKA_DECRYPT), Bytes{CK_BBOOL(!sign)});
    EXPECT_EQ(Attr(k, CKA_EXTRACTABLE), Bytes{CK_FALSE});
    // rfind with position 0 is a prefix test.
    if (std::string(label).rfind("SM2", 0) == 0) {
      // Compared byte for byte with the DER-encoded object identifier the module must report.
      const Bytes oid = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
      EXPECT_EQ(Attr(p, CKA_EC_PARAMS), oid);
      uint8_t point[65];
      size_t len = 0;
      // The certificate key's uncompressed point, 65 bytes long.
      ASSERT_TRUE(EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", point, sizeof point, &len));
      // CKA_EC_POINT holds the point wrapped in a DER OCTET STRING: tag 0x04, length 65, then the
      // point itself.
      Bytes der = {0x04, 65};
      der.insert(der.end(), point, point + len);
      EXPECT_EQ(Attr(p, CKA_EC_POINT), der);
    } else {
      BIGNUM* n = nullptr;
      // The modulus is taken from the certificate key. BN_bn2bin writes it big-endian with no
      // leading zero bytes, and CKA_MODULUS must equal that exactly.
      ASSERT_TRUE(EVP_PKEY_get_bn_param(key, "n", &n));
      Bytes mod(BN_num_bytes(n));
      BN_bn2bin(n, mod.data());
      BN_free(n);
      EXPECT_EQ(Attr(p, CKA_MODULUS), mod);
    }
    EVP_PKEY_free(key);
  }
  EXPECT_NE(Object(CKO_CERTIFICATE, "SM2/ca"), CK_INVALID_HANDLE);
  EXPECT_NE(Object(CKO_CERTIFICATE, "RSA-2048/ca"), CK_INVALID_HANDLE);

  // The same two-call pattern again: count first, then fill.
  CK_ULONG n = 0;
  ASSERT_EQ(f_->C_GetMechanismList(slot_, nullptr, &n), CKR_OK);
  std::vector<CK_MECHANISM_TYPE> mechs(n);
  ASSERT_EQ(f_->C_GetMechanismList(slot_, mechs.data(), &n), CKR_OK);
  // These mechanisms must be offered.
  for (CK_MECHANISM_TYPE m : {CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS, CKM_KARVEL_SM2, CKM_KARVEL_SM3_SM2,
                              CKM_KARVEL_SM2_DECRYPT})
    EXPECT_NE(std::find(mechs.begin(), mechs.end(), m), mechs.end()) << std::hex << m;
  // These must be absent: plain ECDSA and on-token key generation are not offered.
  for (CK_MECHANISM_TYPE m : {CKM_ECDSA, CKM_ECDSA_SHA256, CKM_EC_KEY_PAIR_GEN, CKM_RSA_PKCS_KEY_PAIR_GEN})
    EXPECT_EQ(std::find(mechs.begin(), mechs.end(), m), mechs.end()) << std::hex << m;
}

// {function x argument case -> CKR}, each case in a session of its own.
TEST_F(Pkcs11Module, ResultCodes) {
  // Handles are collected first; the private ones need a login. Logging out again afterwards makes
  // the first pass of cases run logged out.
  const CK_OBJECT_HANDLE cert = Object(CKO_CERTIFICATE, "RSA-2048/sign");
  const CK_OBJECT_HANDLE rsa_pub = Object(CKO_PUBLIC_KEY, "RSA-2048/sign");
  ASSERT_EQ(Login(), CKR_OK);
  const CK_OBJECT_HANDLE rsa_sign = Object(CKO_PRIVATE_KEY, "RSA-2048/sign");
  const CK_OBJECT_HANDLE rsa_enc = Object(CKO_PRIVATE_KEY, "RSA-2048/enc");
  const CK_OBJECT_HANDLE sm2_sign = Object(CKO_PRIVATE_KEY, "SM2/sign");
  const CK_OBJECT_HANDLE sm2_enc = Object(CKO_PRIVATE_KEY, "SM2/enc");
  ASSERT_EQ(f_->C_Logout(ro_), CKR_OK);
  // No object has this handle.
  const CK_OBJECT_HANDLE bogus = 0x7777;
  // buf serves as input data, as output buffer and as a non-null pointer for the reserved fields.
  uint8_t buf[512] = {};
  CK_ULONG len = sizeof buf;
  // sm3sm2_bad declares 5 bytes of parameter behind a null pointer, and rsa_param gives
  // CKM_RSA_PKCS a parameter it takes none of.
  CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0}, sha256{CKM_SHA256_RSA_PKCS, nullptr, 0},
      sm2{CKM_KARVEL_SM2, nullptr, 0}, sm3sm2_bad{CKM_KARVEL_SM3_SM2, nullptr, 5},
      rsa_param{CKM_RSA_PKCS, buf, 4}, ecdsa{CKM_ECDSA, nullptr, 0}, sm2dec{CKM_KARVEL_SM2_DECRYPT, nullptr, 0};
  CK_SESSION_HANDLE out = 0;
  CK_SESSION_INFO sinfo;
  CK_MECHANISM_INFO minfo;
  CK_ATTRIBUTE label{CKA_LABEL, nullptr, 0};
  // A non-null pReserved is refused by C_Initialize.
  CK_C_INITIALIZE_ARGS args{};
  args.pReserved = buf;
  using Call = std::function<CK_RV(CK_SESSION_HANDLE)>;
  // Builds a case call that binds the mechanism and key by value, so the session is the only
  // argument left open.
  auto sign_init = [&](CK_MECHANISM* m, CK_OBJECT_HANDLE k) -> Call {
    return [=](CK_SESSION_HANDLE s) { return f_->C_SignInit(s, m, k); };
  };
  // Initializes and then signs n bytes of buf into buf. len is reset on each call because an
  // earlier case may have changed it. In the RSA case, 250 bytes exceeds the 245 that PKCS#1 v1.5
  // padding leaves inside a 256-byte modulus (256 − 11).
  auto sign = [&](CK_MECHANISM* m, CK_OBJECT_HANDLE k, CK_ULONG n) -> Call {
    return [=, &buf, &len](CK_SESSION_HANDLE s) {
      CK_RV rv = f_->C_SignInit(s, m, k);
      len = sizeof buf;
      return rv != CKR_OK ? rv : f_->C_Sign(s, buf, n, buf, &len);
    };
  };
  // login selects the pass in which a case runs: logged out or logged in.
  struct Case {
    const char* what;
    bool login;
    Call call;
    CK_RV want;
  };
  const std::vector<Case> cases = {
      {"Initialize again", false, [&](CK_SESSION_HANDLE) { return f_->C_Initialize(nullptr); },
       CKR_CRYPTOKI_ALREADY_INITIALIZED},
      {"Initialize reserved", false, [&](CK_SESSION_HANDLE) { return f_->C_Initialize(&args); }, CKR_ARGUMENTS_BAD},
      {"Finalize reserved", false, [&](CK_SESSION_HANDLE) { return f_->C_Finalize(buf); }, CKR_ARGUMENTS_BAD},
      {"GetInfo null", false, [&](CK_SESSION_HANDLE) { return f_->C_GetInfo(nullptr); }, CKR_ARGUMENTS_BAD},
      {"GetSlotList null count", false, [&](CK_SESSION_HANDLE) { return f_->C_GetSlotList(CK_TRUE, nullptr, nullptr); },
       CKR_ARGUMENTS_BAD},
      {"GetSlotList zero room", false,
       [&](CK_SESSION_HANDLE) {
         // A non-null buffer with room 0 must yield CKR_BUFFER_TOO_SMALL and a count of 1. Any
         // other outcome is mapped to CKR_GENERAL_ERROR so that the case fails.
         CK_SLOT_ID s;
         CK_ULONG n = 0;
         CK_RV rv = f_->C_GetSlotList(CK_TRUE, &s, &n);
         return rv == CKR_BUFFER_TOO_SMALL && n == 1 ? rv : CKR_GENERAL_ERROR;
       },
       CKR_BUFFER_TOO_SMALL},
      {"GetSlotInfo wrong slot", false,
       [&](CK_SESSION_HANDLE) {
         CK_SLOT_INFO i;
         // slot_ + 100 is taken to be no slot.
         return f_->C_GetSlotInfo(slot_ + 100, &i);
       },
       CKR_SLOT_ID_INVALID},
      {"GetTokenInfo null", false, [&](CK_SESSION_HANDLE) { return f_->C_GetTokenInfo(slot_, nullptr); },
       CKR_ARGUMENTS_BAD},
      {"OpenSession not serial", false,
       [&](CK_SESSION_HANDLE) { return f_->C_OpenSession(slot_, 0, nullptr, nullptr, &out); },
       CKR_SESSION_PARALLEL_NOT_SUPPORTED},
      {"OpenSession null handle", false,
       [&](CK_SESSION_HANDLE) { return f_->C_OpenSession(slot_, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr); },
       CKR_ARGUMENTS_BAD},
      {"OpenSession wrong slot", false,
       [&](CK_SESSION_HANDLE) { return f_->C_OpenSession(slot_ + 100, CKF_SERIAL_SESSION, nullptr, nullptr, &out); },
       CKR_SLOT_ID_INVALID},
      {"CloseSession wrong session", false, [&](CK_SESSION_HANDLE s) { return f_->C_CloseSession(s + 1000); },
       CKR_SESSION_HANDLE_INVALID},
      {"GetSessionInfo null", false, [&](CK_SESSION_HANDLE s) { return f_->C_GetSessionInfo(s, nullptr); },
       CKR_ARGUMENTS_BAD},
      {"GetSessionInfo wrong session", false,
       [&](CK_SESSION_HANDLE s) { return f_->C_GetSessionInfo(s + 1000, &sinfo); }, CKR_SESSION_HANDLE_INVALID},
      {"GetMechanismInfo ECDSA", false,
       [&](CK_SESSION_HANDLE) { return f_->C_GetMechanismInfo(slot_, CKM_ECDSA, &minfo); }, CKR_MECHANISM_INVALID},
      {"GetMechanismInfo null", false,
       [&](CK_SESSION_HANDLE) { return f_->C_GetMechanismInfo(slot_, CKM_RSA_PKCS, nullptr); }, CKR_ARGUMENTS_BAD},
      {"Login bad user type", false,
       [&](CK_SESSION_HANDLE s) { return f_->C_Login(s, 7, (CK_UTF8CHAR_PTR)kUserPin, 8); }, CKR_USER_TYPE_INVALID},
      {"Login null PIN", false, [&](CK_SESSION_HANDLE s) { return f_->C_Login(s, CKU_USER, nullptr, 8); },
       CKR_ARGUMENTS_BAD},
      {"Login short PIN", false, [&](CK_SESSION_HANDLE s) { return f_->C_Login(s, CKU_USER, (CK_UTF8CHAR_PTR)"123", 3); },
       CKR_PIN_LEN_RANGE},
      {"Login SO in a read-only session", false,
       [&](CK_SESSION_HANDLE s) { return f_->C_Login(s, CKU_SO, (CK_UTF8CHAR_PTR)kAdminPin, 8); },
       CKR_SESSION_READ_ONLY_EXISTS},
      {"Logout not logged in", false, [&](CK_SESSION_HANDLE s) { return f_->C_Logout(s); }, CKR_USER_NOT_LOGGED_IN},
      {"InitPIN read-only", false, [&](CK_SESSION_HANDLE s) { return f_->C_InitPIN(s, (CK_UTF8CHAR_PTR)kUserPin, 8); },
       CKR_SESSION_READ_ONLY},
      {"SetPIN read-only", false,
       [&](CK_SESSION_HANDLE s) {
         return f_->C_SetPIN(s, (CK_UTF8CHAR_PTR)kUserPin, 8, (CK_UTF8CHAR_PTR)kUserPin, 8);
       },
       CKR_SESSION_READ_ONLY},
      {"GetAttributeValue wrong object", false,
       [&](CK_SESSION_HANDLE s) { return f_->C_GetAttributeValue(s, bogus, &label, 1); }, CKR_OBJECT_HANDLE_INVALID},
      {"GetAttributeValue private key before login", false,
       [&](CK_SESSION_HANDLE s) { return f_->C_GetAttributeValue(s, rsa_sign, &label, 1); },
       CKR_OBJECT_HANDLE_INVALID},
      {"GetAttributeValue null template", false,
       [&](CK_SESSION_HANDLE s) { return f_->C_GetAttributeValue(s, cert, nullptr, 1); }, CKR_ARGUMENTS_BAD},
      {"GetAttributeValue wrong session", false,
       [&](CK_SESSION_HANDLE s) { return f_->C_GetAttributeValue(s + 1000, cert, &label, 1); },
       CKR_SESSION_HANDLE_INVALID},
      {"GetAttributeValue unknown type", false,
       [&](CK_SESSION_HANDLE s) {
         CK_ATTRIBUTE a{CKA_MODULUS, nullptr, 0};
         CK_RV rv = f_->C_GetAttributeValue(s, cert, &a, 1);
         // For an unknown type the length must also be set to CK_UNAVAILABLE_INFORMATION;
         // otherwise the case fails.
         return a.ulValueLen == CK_UNAVAILABLE_INFORMATION ? rv : CKR_GENERAL_ERROR;
       },
       CKR_ATTRIBUTE_TYPE_INVALID},
      {"GetAttributeValue small buffer", false,
       [&](CK_SESSION_HANDLE s) {
         // 10 bytes is smaller than any DER certificate.
         CK_ATTRIBUTE a{CKA_VALUE, buf, 10};
         CK_RV rv = f_->C_GetAttributeValue(s, cert, &a, 1);
         return a.ulValueLen == CK_UNAVAILABLE_INFORMATION ? rv : CKR_GENERAL_ERROR;
       },
       CKR_BUFFER_TOO_SMALL},
      {"FindObjects without init", false,
       [&](CK_SESSION_HANDLE s) {
         CK_ULONG n;
         return f_->C_FindObjects(s, &out, 1, &n);
       },
       CKR_OPERATION_NOT_INITIALIZED},
      {"FindObjectsFinal without init", false, [&](CK_SESSION_HANDLE s) { return f_->C_FindObjectsFinal(s); },
       CKR_OPERATION_NOT_INITIALIZED},
      {"FindObjectsInit twice", false,
       [&](CK_SESSION_HANDLE s) {
         // The result of the first init is ignored; only the second must be refused. Closing the
         // session afterwards ends the search.
         f_->C_FindObjectsInit(s, nullptr, 0);
         return f_->C_FindObjectsInit(s, nullptr, 0);
       },
       CKR_OPERATION_ACTIVE},
      {"FindObjects null count", false,
       [&](CK_SESSION_HANDLE s) {
         f_->C_FindObjectsInit(s, nullptr, 0);
         // The search is active, so the failure can only come from the null count pointer.
         return f_->C_FindObjects(s, &out, 1, nullptr);
       },
       CKR_ARGUMENTS_BAD},
      {"SignInit null mechanism", false, [&](CK_SESSION_HANDLE s) { return f_->C_SignInit(s, nullptr, rsa_pub); },
       CKR_ARGUMENTS_BAD},
      {"SignInit wrong object", false, sign_init(&rsa, bogus), CKR_KEY_HANDLE_INVALID},
      {"SignInit certificate", false, sign_init(&rsa, cert), CKR_KEY_HANDLE_INVALID},
      {"SignInit private key before login", false, sign_init(&rsa, rsa_sign), CKR_USER_NOT_LOGGED_IN},
      {"SignInit public key", false, sign_init(&rsa, rsa_pub), CKR_KEY_FUNCTION_NOT_PERMITTED},
      {"Sign without init", false, [&](CK_SESSION_HANDLE s) { return f_->C_Sign(s, buf, 1, buf, &len); },
       CKR_OPERATION_NOT_INITIALIZED},
      {"Decrypt without init", false, [&](CK_SESSION_HANDLE s) { return f_->C_Decrypt(s, buf, 1, buf, &len); },
       CKR_OPERATION_NOT_INITIALIZED},
      {"CreateObject", false, [&](CK_SESSION_HANDLE s) { return f_->C_CreateObject(s, &label, 1, &out); },
       CKR_FUNCTION_NOT_SUPPORTED},
      {"WaitForSlotEvent without news", false,
       [&](CK_SESSION_HANDLE) {
         // CKF_DONT_BLOCK makes the call return at once instead of waiting for an event.
         CK_SLOT_ID s;
         return f_->C_WaitForSlotEvent(CKF_DONT_BLOCK, &s, nullptr);
       },
       CKR_NO_EVENT},

      {"Login again", true, [&](CK_SESSION_HANDLE s) { return f_->C_Login(s, CKU_USER, (CK_UTF8CHAR_PTR)kUserPin, 8); },
       CKR_USER_ALREADY_LOGGED_IN},
      {"Login SO while user", true,
       [&](CK_SESSION_HANDLE s) { return f_->C_Login(s, CKU_SO, (CK_UTF8CHAR_PTR)kAdminPin, 8); },
       CKR_USER_ANOTHER_ALREADY_LOGGED_IN},
      {"SignInit RSA mechanism, SM2 key", true, sign_init(&rsa, sm2_sign), CKR_KEY_TYPE_INCONSISTENT},
      {"SignInit SM2 mechanism, RSA key", true, sign_init(&sm2, rsa_sign), CKR_KEY_TYPE_INCONSISTENT},
      {"SignInit ECDSA, SM2 key", true, sign_init(&ecdsa, sm2_sign), CKR_MECHANISM_INVALID},
      {"SignInit encryption key", true, sign_init(&sha256, rsa_enc), CKR_KEY_FUNCTION_NOT_PERMITTED},
      {"SignInit SM2 ID without pointer", true, sign_init(&sm3sm2_bad, sm2_sign), CKR_MECHANISM_PARAM_INVALID},
      {"SignInit RSA with a parameter", true, sign_init(&rsa_param, rsa_sign), CKR_MECHANISM_PARAM_INVALID},
      {"SignInit twice", true,
       [&](CK_SESSION_HANDLE s) {
         // The second init arrives while the first operation is still active.
         f_->C_SignInit(s, &rsa, rsa_sign);
         return f_->C_SignInit(s, &rsa, rsa_sign);
       },
       CKR_OPERATION_ACTIVE},
      {"Sign RSA data too long", true, sign(&rsa, rsa_sign, 250), CKR_DATA_LEN_RANGE},
      {"Sign SM2 digest not 32 bytes", true, sign(&sm2, sm2_sign, 31), CKR_DATA_LEN_RANGE},
      {"Sign null length", true,
       [&](CK_SESSION_HANDLE s) {
         // The operation is active, so the failure can only come from the null length pointer.
         f_->C_SignInit(s, &rsa, rsa_sign);
         return f_->C_Sign(s, buf, 1, buf, nullptr);
       },
       CKR_ARGUMENTS_BAD},
      {"Sign small buffer gives the length", true,
       [&](CK_SESSION_HANDLE s) {
         // A 10-byte buffer is too small for a 2048-bit signature; the exact length, 2048 / 8 =
         // 256, must come back with the error.
         f_->C_SignInit(s, &sha256, rsa_sign);
         CK_ULONG n = 10;
         CK_RV rv = f_->C_Sign(s, buf, 1, buf, &n);
         return n == 256 ? rv : CKR_GENERAL_ERROR;
       },
       CKR_BUFFER_TOO_SMALL},
      {"DecryptInit signature key", true,
       [&](CK_SESSION_HANDLE s) { return f_->C_DecryptInit(s, &rsa, rsa_sign); }, CKR_KEY_FUNCTION_NOT_PERMITTED},
      {"DecryptInit hash-and-sign mechanism", true,
       [&](CK_SESSION_HANDLE s) { return f_->C_DecryptInit(s, &sha256, rsa_enc); }, CKR_MECHANISM_INVALID},
      {"DecryptInit SM2 mechanism, RSA key", true,
       [&](CK_SESSION_HANDLE s) { return f_->C_DecryptInit(s, &sm2dec, rsa_enc); }, CKR_KEY_TYPE_INCONSISTENT},
      {"Decrypt RSA wrong length", true,
       [&](CK_SESSION_HANDLE s) {
         // 255 bytes is not the modulus size of 256.
         f_->C_DecryptInit(s, &rsa, rsa_enc);
         CK_ULONG n = sizeof buf;
         return f_->C_Decrypt(s, buf, 255, buf, &n);
       },
       CKR_ENCRYPTED_DATA_LEN_RANGE},
      {"Decrypt RSA garbage", true,
       [&](CK_SESSION_HANDLE s) {
         f_->C_DecryptInit(s, &rsa, rsa_enc);
         // The input has the right length, so the rejection must come from the padding check after
         // decryption.
         Bytes in(256, 0x01);
         CK_ULONG n = sizeof buf;
         return f_->C_Decrypt(s, in.data(), in.size(), buf, &n);
       },
       CKR_ENCRYPTED_DATA_INVALID},
      {"Decrypt SM2 garbage", true,
       [&](CK_SESSION_HANDLE s) {
         // 40 bytes of zeros do not form a valid SM2 cipher text.
         f_->C_DecryptInit(s, &sm2dec, sm2_enc);
         CK_ULONG n = sizeof buf;
         return f_->C_Decrypt(s, buf, 40, buf, &n);
       },
       CKR_ENCRYPTED_DATA_INVALID},
  };
  // The logged-out cases run first. The single Login on ro_ then applies to the token, so every
  // session opened in the second pass is logged in.
  for (bool login : {false, true}) {
    if (login) ASSERT_EQ(Login(), CKR_OK);
    for (const Case& c : cases) {
      if (c.login != login) continue;
      CK_SESSION_HANDLE s = 0;
      // A fresh session for each case keeps any operation a case leaves active from reaching the
      // next case. Closing it must still succeed.
      ASSERT_EQ(f_->C_OpenSession(slot_, CKF_SERIAL_SESSION, nullptr, nullptr, &s), CKR_OK);
      EXPECT_EQ(c.call(s), c.want) << c.what;
      EXPECT_EQ(f_->C_CloseSession(s), CKR_OK) << c.what;
    }
  }
  // Calls before C_Initialize and after C_Finalize.
  ASSERT_EQ(f_->C_Finalize(nullptr), CKR_OK);
  // After C_Finalize, calls, including a second C_Finalize, report that the module is not
  // initialized. The module is initialized again for TearDown.
  CK_ULONG n = 0;
  EXPECT_EQ(f_->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(f_->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(f_->C_Initialize(nullptr), CKR_OK);
}

// Signatures verify with the certificates' keys; decryption returns what libcrypto encrypted.
TEST_F(Pkcs11Module, SignAndDecrypt) {
  ASSERT_EQ(Login(), CKR_OK);
  // 13 bytes of data.
  const Bytes data = {'K', 'a', 'r', 'v', 'e', 'l', ' ', 'p', 'k', 'c', 's', '1', '1'};
  // The public keys come from the certificates and are used for verifying and encrypting on the
  // libcrypto side.
  EVP_PKEY* rsa_sign = CertKey(Attr(Object(CKO_CERTIFICATE, "RSA-2048/sign"), CKA_VALUE));
  EVP_PKEY* rsa_enc = CertKey(Attr(Object(CKO_CERTIFICATE, "RSA-2048/enc"), CKA_VALUE));
  EVP_PKEY* sm2_sign = CertKey(Attr(Object(CKO_CERTIFICATE, "SM2/sign"), CKA_VALUE));
  EVP_PKEY* sm2_enc = CertKey(Attr(Object(CKO_CERTIFICATE, "SM2/enc"), CKA_VALUE));
  ASSERT_TRUE(rsa_sign && rsa_enc && sm2_sign && sm2_enc);

  struct Hashed {
    CK_MECHANISM_TYPE mech;
    const EVP_MD* md;
  };
  // For each hash-and-sign mechanism the module hashes the data, and libcrypto verifies with the
  // same digest.
  for (const Hashed& h : {Hashed{CKM_SHA1_RSA_PKCS, EVP_sha1()}, Hashed{CKM_SHA256_RSA_PKCS, EVP_sha256()},
                          Hashed{CKM_SHA384_RSA_PKCS, EVP_sha384()}, Hashed{CKM_SHA512_RSA_PKCS, EVP_sha512()}}) {
    Bytes sig;
    ASSERT_EQ(Sign(ro_, {h.mech, nullptr, 0}, Object(CKO_PRIVATE_KEY, "RSA-2048/sign"), data, &sig), CKR_OK);
    // A 2048-bit key gives 256 bytes.
    EXPECT_EQ(sig.size(), 256u);
    EXPECT_TRUE(RsaVerifies(rsa_sign, h.md, data, sig)) << std::hex << h.mech;
  }
  // Multi-part signing gives the same RSA signature as one call.
  {
    CK_MECHANISM m{CKM_SHA256_RSA_PKCS, nullptr, 0};
    // parts is sized ahead of time, since the second C_SignFinal writes into it.
    Bytes whole, parts(256);
    ASSERT_EQ(Sign(ro_, m, Object(CKO_PRIVATE_KEY, "RSA-2048/sign"), data, &whole), CKR_OK);
    ASSERT_EQ(f_->C_SignInit(ro_, &m, Object(CKO_PRIVATE_KEY, "RSA-2048/sign")), CKR_OK);
    // The 13 bytes are split into 5 bytes and 8 bytes. PKCS#1 v1.5 signing is deterministic, so
    // the result must equal the single-call signature.
    ASSERT_EQ(f_->C_SignUpdate(ro_, const_cast<uint8_t*>(data.data()), 5), CKR_OK);
    ASSERT_EQ(f_->C_SignUpdate(ro_, const_cast<uint8_t*>(data.data()) + 5, data.size() - 5), CKR_OK);
    CK_ULONG len = 0;
    // A null buffer asks only for the length and leaves the operation active for the real call
    // that follows.
    ASSERT_EQ(f_->C_SignFinal(ro_, nullptr, &len), CKR_OK);
    EXPECT_EQ(len, 256u);
    ASSERT_EQ(f_->C_SignFinal(ro_, parts.data(), &len), CKR_OK);
    EXPECT_EQ(parts, whole);
  }
  // SM2 over the data with the default and with a given signer ID.
  for (const std::string id : {"", "alice@example.com"}) {
    // An empty ID becomes a null pointer with length 0, and the module then signs with its default
    // ID, which is also the one passed to the verifier.
    CK_MECHANISM m{CKM_KARVEL_SM3_SM2, id.empty() ? nullptr : (void*)id.data(), id.size()};
    Bytes sig;
    ASSERT_EQ(Sign(ro_, m, Object(CKO_PRIVATE_KEY, "SM2/sign"), data, &sig), CKR_OK);
    EXPECT_TRUE(Sm2Verifies(sm2_sign, data, sig, id.empty() ? KARVEL_SM2_DEFAULT_ID : id)) << id;
  }

  // 14 bytes, well within what RSA-2048 and SM2 can encrypt.
  const Bytes secret = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0};
  Bytes plain;
  const Bytes rsa_cipher = Encrypt(rsa_enc, secret);
  ASSERT_EQ(Decrypt(ro_, {CKM_RSA_PKCS, nullptr, 0}, Object(CKO_PRIVATE_KEY, "RSA-2048/enc"), rsa_cipher, &plain),
            CKR_OK);
  EXPECT_EQ(plain, secret);
  // Too small a buffer gets the exact length and leaves the operation for a second try.
  CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
  // A 4-byte buffer is too small for the 14-byte plaintext.
  ASSERT_EQ(f_->C_DecryptInit(ro_, &rsa, Object(CKO_PRIVATE_KEY, "RSA-2048/enc")), CKR_OK);
  Bytes out(4);
  CK_ULONG len = out.size();
  EXPECT_EQ(f_->C_Decrypt(ro_, const_cast<uint8_t*>(rsa_cipher.data()), rsa_cipher.size(), out.data(), &len),
            CKR_BUFFER_TOO_SMALL);
  // The exact plaintext length, 14, comes back, and the same cipher text then decrypts into a
  // buffer of that size.
  EXPECT_EQ(len, secret.size());
  out.resize(len);
  EXPECT_EQ(f_->C_Decrypt(ro_, const_cast<uint8_t*>(rsa_cipher.data()), rsa_cipher.size(), out.data(), &len), CKR_OK);
  EXPECT_EQ(out, secret);
  // SM2 cipher text in libcrypto's DER form.
  ASSERT_EQ(Decrypt(ro_, {CKM_KARVEL_SM2_DECRYPT, nullptr, 0}, Object(CKO_PRIVATE_KEY, "SM2/enc"),
                    Encrypt(sm2_enc, secret), &plain),
            CKR_OK);
  EXPECT_EQ(plain, secret);
  // Frees the four keys that CertKey returned.
  for (EVP_PKEY* k : {rsa_sign, rsa_enc, sm2_sign, sm2_enc}) EVP_PKEY_free(k);
}

TEST_F(Pkcs11Module, PinsAndLogin) {
  // A wrong PIN: CKR_PIN_INCORRECT, and the token shows fewer tries left.
  EXPECT_FALSE(TokenFlags() & CKF_USER_PIN_COUNT_LOW);
  // A wrong PIN sets the low-count flag; the correct login that follows clears it again.
  EXPECT_EQ(Login(CKU_USER, "00000000"), CKR_PIN_INCORRECT);
  EXPECT_TRUE(TokenFlags() & CKF_USER_PIN_COUNT_LOW);
  ASSERT_EQ(Login(), CKR_OK);
  EXPECT_FALSE(TokenFlags() & CKF_USER_PIN_COUNT_LOW);
  CK_SESSION_INFO info;
  ASSERT_EQ(f_->C_GetSessionInfo(ro_, &info), CKR_OK);
  // A read-only session with the user logged in.
  EXPECT_EQ(info.state, CKS_RO_USER_FUNCTIONS);

  // C_SetPIN changes the user PIN (and back); the old one stops working.
  CK_SESSION_HANDLE rw = 0;
  // C_SetPIN needs a read-write session.
  ASSERT_EQ(f_->C_OpenSession(slot_, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &rw), CKR_OK);
  ASSERT_EQ(f_->C_SetPIN(rw, (CK_UTF8CHAR_PTR)kUserPin, 8, (CK_UTF8CHAR_PTR) "24682468", 8), CKR_OK);
  // Logging out through rw logs out the token, so the Login() on ro_ below has to log in again.
  ASSERT_EQ(f_->C_Logout(rw), CKR_OK);
  // The old PIN no longer works.
  EXPECT_EQ(Login(CKU_USER, kUserPin), CKR_PIN_INCORRECT);
  ASSERT_EQ(Login(CKU_USER, "24682468"), CKR_OK);
  ASSERT_EQ(f_->C_Logout(rw), CKR_OK);

  // The SO (admin PIN) sets a new user PIN with C_InitPIN, in a read-write session only.
  ASSERT_EQ(f_->C_CloseSession(ro_), CKR_OK);
  // ro_ is closed and zeroed, so no read-only session is left, which the SO login needs. Every
  // Login call below names rw explicitly.
  ro_ = 0;
  EXPECT_EQ(Login(CKU_SO, "00000000", rw), CKR_PIN_INCORRECT);
  ASSERT_EQ(Login(CKU_SO, kAdminPin, rw), CKR_OK);
  CK_SESSION_HANDLE other = 0;
  // While the SO is logged in, no read-only session can be opened.
  EXPECT_EQ(f_->C_OpenSession(slot_, CKF_SERIAL_SESSION, nullptr, nullptr, &other), CKR_SESSION_READ_WRITE_SO_EXISTS);
  // Resets the user PIN to kUserPin, undoing the change made with C_SetPIN above.
  ASSERT_EQ(f_->C_InitPIN(rw, (CK_UTF8CHAR_PTR)kUserPin, 8), CKR_OK);
  ASSERT_EQ(f_->C_Logout(rw), CKR_OK);
  EXPECT_EQ(Login(CKU_USER, kUserPin, rw), CKR_OK);
}

// A key pulled out: sessions answer CKR_DEVICE_REMOVED, the slot goes; plugged in again it
// comes back.
TEST_F(Pkcs11Module, KeyPulledAndPluggedAgain) {
  // Key removal: the session reports it, the slot goes away, the event is queued, and the same key
  // can be plugged in again.
  ASSERT_EQ(Login(), CKR_OK);
  const CK_OBJECT_HANDLE key = Object(CKO_PRIVATE_KEY, "RSA-2048/sign");
  ASSERT_TRUE(sim_.Unplug("sg0"));
  Bytes sig;
  // Once the key is gone, an operation in an existing session reports the removal.
  EXPECT_EQ(Sign(ro_, {CKM_SHA256_RSA_PKCS, nullptr, 0}, key, {1, 2, 3}, &sig), CKR_DEVICE_REMOVED);
  CK_SESSION_INFO info;
  EXPECT_EQ(f_->C_GetSessionInfo(ro_, &info), CKR_DEVICE_REMOVED);
  // Seeded with 5 to show that the call really sets the count to 0.
  CK_ULONG n = 5;
  ASSERT_EQ(f_->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 0u);
  CK_SLOT_ID event = 0;
  // The removal is reported as an event for the old slot.
  EXPECT_EQ(f_->C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr), CKR_OK);
  EXPECT_EQ(event, slot_);
  EXPECT_EQ(f_->C_GetSessionInfo(ro_, &info), CKR_DEVICE_REMOVED);
  // A session of a removed key can still be closed, after which its handle is no longer valid.
  EXPECT_EQ(f_->C_CloseSession(ro_), CKR_OK);
  EXPECT_EQ(f_->C_GetSessionInfo(ro_, &info), CKR_SESSION_HANDLE_INVALID);
  CK_TOKEN_INFO token;
  EXPECT_EQ(f_->C_GetTokenInfo(slot_, &token), CKR_SLOT_ID_INVALID);

  ASSERT_TRUE(sim_.Plug("sg0", keysim::Kind::Mass2, "demo"));
  // The slot is looked up again because its ID may differ after the key is plugged in again.
  const CK_SLOT_ID again = OnlySlot();
  ASSERT_NE(again, CK_SLOT_ID(-1));
  ASSERT_EQ(f_->C_GetTokenInfo(again, &token), CKR_OK);
  EXPECT_EQ(Field(token.label, sizeof token.label), "Default");
  // The arrival is reported as an event for the new slot.
  EXPECT_EQ(f_->C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr), CKR_OK);
  EXPECT_EQ(event, again);
  ASSERT_EQ(f_->C_OpenSession(again, CKF_SERIAL_SESSION, nullptr, nullptr, &ro_), CKR_OK);
  ASSERT_EQ(Login(), CKR_OK);  // the key came back logged out
  EXPECT_EQ(Sign(ro_, {CKM_SHA256_RSA_PKCS, nullptr, 0}, Object(CKO_PRIVATE_KEY, "RSA-2048/sign"), {1, 2, 3}, &sig),
            CKR_OK);
}

// A key pulled in the middle of a command.
TEST_F(Pkcs11Module, KeyPulledMidCommand) {
  // The simulated key is made to drop out during the signing command, so C_Sign fails with
  // CKR_DEVICE_REMOVED and the session stays dead afterward.
  ASSERT_EQ(Login(), CKR_OK);
  const CK_OBJECT_HANDLE key = Object(CKO_PRIVATE_KEY, "SM2/sign");
  keysim::Fault fault;
  fault.pull_out_after = 0;
  ASSERT_TRUE(sim_.SetFault("sg0", fault));
  Bytes sig;
  EXPECT_EQ(Sign(ro_, {CKM_KARVEL_SM3_SM2, nullptr, 0}, key, {1, 2, 3}, &sig), CKR_DEVICE_REMOVED);
  CK_SESSION_INFO info;
  EXPECT_EQ(f_->C_GetSessionInfo(ro_, &info), CKR_DEVICE_REMOVED);
}

// Threads, each with its own session, sign at the same time.
TEST_F(Pkcs11Module, ThreadsSignAtOnce) {
  // The login and the key handle from ro_ are shared with every thread's own session.
  ASSERT_EQ(Login(), CKR_OK);
  const CK_OBJECT_HANDLE key = Object(CKO_PRIVATE_KEY, "RSA-2048/sign");
  EVP_PKEY* pub = CertKey(Attr(Object(CKO_CERTIFICATE, "RSA-2048/sign"), CKA_VALUE));
  ASSERT_NE(pub, nullptr);
  // good[i] is written only by thread i and read after the joins, so no lock is needed.
  std::vector<int> good(4, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      CK_SESSION_HANDLE s = 0;
      // If opening the session fails, the thread returns early and good[i] stays 0, which fails
      // the final check.
      if (f_->C_OpenSession(slot_, CKF_SERIAL_SESSION, nullptr, nullptr, &s) != CKR_OK) return;
      for (int round = 0; round < 3; ++round) {
        // Each thread and round signs a different length: thread 2 in round 1 signs 10 + 14 + 1 =
        // 25 bytes of value 2.
        const Bytes data(10 + i * 7 + round, static_cast<uint8_t>(i));
        Bytes sig;
        if (Sign(s, {CKM_SHA256_RSA_PKCS, nullptr, 0}, key, data, &sig) == CKR_OK &&
            RsaVerifies(pub, EVP_sha256(), data, sig))
          ++good[i];
      }
      f_->C_CloseSession(s);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good, std::vector<int>(4, 3));
  EVP_PKEY_free(pub);
}

// A thread blocked in C_WaitForSlotEvent is released by C_Finalize.
TEST_F(Pkcs11Module, FinalizeEndsTheWaitForSlotEvents) {
  // Written only by the waiter and read after the join.
  CK_RV waited = CKR_OK;
  std::thread waiter([&] {
    CK_SLOT_ID slot = 0;
    // Flags of 0 make the call block until an event arrives or the module ends.
    waited = f_->C_WaitForSlotEvent(0, &slot, nullptr);
  });
  // If this runs before the waiter begins waiting, the wait finds the module uninitialized anyway,
  // so both orders give the same result.
  EXPECT_EQ(f_->C_Finalize(nullptr), CKR_OK);
  waiter.join();
  EXPECT_EQ(waited, CKR_CRYPTOKI_NOT_INITIALIZED);
}

// A forked child starts afresh with its own C_Initialize.
TEST_F(Pkcs11Module, ForkedChildInitializesAgain) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    CK_ULONG n = 0;
    int code = 0;
    // Each failed check in the child sets one bit of the exit code; for example, an exit code of 5
    // means the first and third checks failed.
    if (f_->C_GetSlotList(CK_TRUE, nullptr, &n) != CKR_CRYPTOKI_NOT_INITIALIZED) code |= 1;
    if (f_->C_Initialize(nullptr) != CKR_OK) code |= 2;
    if (f_->C_GetSlotList(CK_TRUE, nullptr, &n) != CKR_OK || n != 1) code |= 4;
    CK_SESSION_INFO info;
    // The parent's session handle must not be valid in the child.
    if (f_->C_GetSessionInfo(ro_, &info) != CKR_SESSION_HANDLE_INVALID) code |= 8;
    // _exit skips the atexit handlers and static destructors, so the child does not also run the
    // parent's test teardown.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  CK_SESSION_INFO info;
  // The parent's session survives whatever the child did.
  EXPECT_EQ(f_->C_GetSessionInfo(ro_, &info), CKR_OK);
}

}  // namespace
