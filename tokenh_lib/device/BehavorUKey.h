// The device behaviours: each family's device-level operations.
//  - BehavorUKeyMass2: every operation is the CApduMass2 method of the same name.
//  - BehavorUKeyMass1 / BehavorUKeyMass0: the same with CApduMass1 / CApduMass0VOK, except
//    GenRandom, which asks the key for 16, 8 or 4 bytes at a time.
//  - BehavorUKeyMass3: EnumApp ("Default") and GetDeviceInfo; everything else
//    SAR_NOTSUPPORTYETERR.
#pragma once

#include <vector>

#include "CApduMass0VOK.h"
#include "CApduMass1.h"
#include "CApduMass2.h"
#include "IBehavorUKey.h"

// Only declared here, because the classes below keep pointers to these key objects and the source
// file reaches their faces.
class CUKeyMass1;
class CUKeyMass2;
class CUKeyMass3;

// Forwards every operation to the method of the same name of a command-set face.
template <class Apdu>
class BehavorUKeyForward : public IBehavorUKey {
 public:
  // Virtual here so families 1 and 0 can replace only this method with the split form and keep
  // every other forwarded operation.
  unsigned int GenRandom(int len, std::vector<unsigned char>& out) override {
    return Face().GenRandom(len, out);
  }
  unsigned int WriteLabel(const char* label) override { return Face().WriteLabel(label); }
  unsigned int GetDeviceInfo(Struct_DEVINFO* info) override { return Face().GetDeviceInfo(info); }
  unsigned int DevAuth(const unsigned char* data, unsigned int len) override {
    return Face().DevAuth(data, len);
  }
  unsigned int ChangeDevAuthKey(const unsigned char* key, unsigned int len) override {
    return Face().ChangeDevAuthKey(key, len);
  }
  // Arguments pass to the face unchanged; this layer checks nothing.
  unsigned int CreateApp(const char* name, const char* adminPin, unsigned int adminRetry,
                         const char* userPin, unsigned int userRetry,
                         unsigned int createRight) override {
    return Face().CreateApp(name, adminPin, adminRetry, userPin, userRetry, createRight);
  }
  unsigned int EnumApp(char* names, unsigned int* len) override { return Face().EnumApp(names, len); }
  unsigned int DeleteApp(const char* name) override { return Face().DeleteApp(name); }
  unsigned int Enc_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) override {
    return Face().Enc_SSF33(key, in, out);
  }
  unsigned int Dec_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) override {
    return Face().Dec_SSF33(key, in, out);
  }
  unsigned int Enc_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) override {
    return Face().Enc_SM1(key, in, out);
  }
  unsigned int Dec_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) override {
    return Face().Dec_SM1(key, in, out);
  }
  unsigned int ProProcessing1(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* id,
                              unsigned int idLen, std::vector<unsigned char>& out) override {
    return Face().ProProcessing1(pub, id, idLen, out);
  }
  unsigned int InitDev(const char* arg) override { return Face().InitDev(arg); }
  unsigned int SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* in, int len,
                           Struct_ECCCIPHERBLOB* out) override {
    return Face().SM2_Encrypt(pub, in, len, out);
  }
  unsigned int SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB* prv, Struct_ECCCIPHERBLOB* in,
                           unsigned char* out) override {
    return Face().SM2_Decrypt(prv, in, out);
  }
  unsigned int SM2_Sign(const Struct_ECCPRIVATEKEYBLOB* prv, const unsigned char* in, int len,
                        Struct_ECCSIGNATUREBLOB* sig) override {
    return Face().SM2_Sign(prv, in, len, sig);
  }
  unsigned int SM2_Verify(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* in, int len,
                          Struct_ECCSIGNATUREBLOB* sig) override {
    return Face().SM2_Verify(pub, in, len, sig);
  }
  unsigned int ECCGenerate(unsigned int alg, Struct_ECCPUBLICKEYBLOB* pub,
                           Struct_ECCPRIVATEKEYBLOB* prv) override {
    return Face().ECCGenerate(alg, pub, prv);
  }
  unsigned int RSA_GenKeyPair(unsigned int bits, Struct_RSAPUBLICKEYBLOB* pub,
                              Struct_RSAPRIVATEKEYBLOB* prv) override {
    return Face().RSA_GenKeyPair(bits, pub, prv);
  }

 protected:
  // Each family supplies its command-set object here. The forwarders call it once per operation,
  // so the object must stay valid as long as the behaviour does.
  virtual Apdu& Face() = 0;
};

// Random bytes from a key that gives 16, 8 or 4 at a time: 16 while more than 15 are wanted,
// then 8 if more than 7 remain, then 4 if more than 3 remain; a last 1 to 3 bytes are the
// first bytes of one more request for 4. ask(n, bytes) fills bytes with n random bytes; its
// first failure ends the operation, and a request answered short gives SAR_FAIL. A negative
// length gives SAR_INVALIDPARAMERR. The bytes are appended to out.
template <class Ask>
unsigned int SplitRandom(int len, std::vector<unsigned char>& out, Ask&& ask) {
  // Checked first so the int count can be compared and decremented safely. A length of zero passes
  // every step, makes no request and appends nothing.
  if (len < 0) return SAR_INVALIDPARAMERR;
  // Collected apart from out, so a failure part-way leaves out untouched.
  std::vector<unsigned char> bytes;
  // Cleared before each request, so a short answer is measured against this request alone.
  std::vector<unsigned char> piece;
  int remaining = len;
  // keep is below n only for the final request, and the unused bytes of that answer are dropped.
  auto request = [&](int n, int keep) -> unsigned int {
    piece.clear();
    unsigned int r = ask(n, piece);
    if (r != 0) return r;
    // A short answer ends the whole call with no retry, so a partial result is never produced.
    if (piece.size() < static_cast<size_t>(n)) return SAR_FAIL;
    bytes.insert(bytes.end(), piece.begin(), piece.begin() + keep);
    remaining -= keep;
    return 0;
  };
  // Example: wanting 30 gives 16 (14 left), then 8 (6 left), then 4 (2 left), then 2 kept from a
  // last request of 4.
  while (remaining > 15) {
    if (unsigned int r = request(16, 16)) return r;
  }
  // Each smaller step runs at most once: the loop leaves at most 15, this step at most 7 and the
  // next at most 3.
  if (remaining > 7) {
    if (unsigned int r = request(8, 8)) return r;
  }
  if (remaining > 3) {
    if (unsigned int r = request(4, 4)) return r;
  }
  if (remaining > 0) {
    if (unsigned int r = request(4, remaining)) return r;
  }
  // Bytes are appended only after every request has succeeded, and anything already in out stays
  // in front.
  out.insert(out.end(), bytes.begin(), bytes.end());
  return 0;
}

// Family 2 forwards every operation to its key's face unchanged, GenRandom included.
class BehavorUKeyMass2 : public BehavorUKeyForward<CApduMass2> {
 public:
  explicit BehavorUKeyMass2(CUKeyMass2* ukey) : m_pUKey(ukey) {}

 protected:
  CApduMass2& Face() override;

 private:
  // Not deleted by this class; the key object must outlive the behaviour.
  CUKeyMass2* m_pUKey;
};

class BehavorUKeyMass1 : public BehavorUKeyForward<CApduMass1> {
 public:
  explicit BehavorUKeyMass1(CUKeyMass1* ukey) : m_pUKey(ukey) {}
  // Replaces only GenRandom; every other operation still forwards.
  unsigned int GenRandom(int len, std::vector<unsigned char>& out) override;

 protected:
  CApduMass1& Face() override;

 private:
  CUKeyMass1* m_pUKey;
};

class BehavorUKeyMass0 : public BehavorUKeyForward<CApduMass0VOK> {
 public:
  // Takes the family-0 command set directly, so Face needs no lookup through a key.
  explicit BehavorUKeyMass0(CApduMass0VOK* apdu) : m_pApdu(apdu) {}
  unsigned int GenRandom(int len, std::vector<unsigned char>& out) override;

 protected:
  CApduMass0VOK& Face() override;

 private:
  CApduMass0VOK* m_pApdu;
};

class BehavorUKeyMass3 : public IBehavorUKey {
 public:
  // ukey may be null; GetDeviceInfo then refuses instead of dereferencing it.
  explicit BehavorUKeyMass3(CUKeyMass3* ukey) : m_pUKey(ukey) {}
  CUKeyMass3* GetUKey() const { return m_pUKey; }

  // The one application "Default", as a name list under the size-query rule.
  unsigned int EnumApp(char* names, unsigned int* len) override;

  // Parameters are unnamed because these overrides ignore their arguments.
  unsigned int GenRandom(int, std::vector<unsigned char>&) override;
  unsigned int WriteLabel(const char*) override;
  unsigned int GetDeviceInfo(Struct_DEVINFO*) override;
  unsigned int DevAuth(const unsigned char*, unsigned int) override;
  unsigned int ChangeDevAuthKey(const unsigned char*, unsigned int) override;
  unsigned int CreateApp(const char*, const char*, unsigned int, const char*, unsigned int,
                         unsigned int) override;
  unsigned int DeleteApp(const char*) override;
  unsigned int Enc_SSF33(const unsigned char*, const unsigned char*, unsigned char*) override;
  unsigned int Dec_SSF33(const unsigned char*, const unsigned char*, unsigned char*) override;
  unsigned int Enc_SM1(const unsigned char*, const unsigned char*, unsigned char*) override;
  unsigned int Dec_SM1(const unsigned char*, const unsigned char*, unsigned char*) override;
  unsigned int ProProcessing1(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, unsigned int,
                              std::vector<unsigned char>&) override;
  unsigned int InitDev(const char*) override;
  unsigned int SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, int,
                           Struct_ECCCIPHERBLOB*) override;
  unsigned int SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB*, Struct_ECCCIPHERBLOB*,
                           unsigned char*) override;
  unsigned int SM2_Sign(const Struct_ECCPRIVATEKEYBLOB*, const unsigned char*, int,
                        Struct_ECCSIGNATUREBLOB*) override;
  unsigned int SM2_Verify(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, int,
                          Struct_ECCSIGNATUREBLOB*) override;
  unsigned int ECCGenerate(unsigned int, Struct_ECCPUBLICKEYBLOB*, Struct_ECCPRIVATEKEYBLOB*) override;
  unsigned int RSA_GenKeyPair(unsigned int, Struct_RSAPUBLICKEYBLOB*, Struct_RSAPRIVATEKEYBLOB*) override;

 private:
  CUKeyMass3* m_pUKey;
};
