/*
 * Binds each family's device behaviour to its command set. Families 2 and 1 reach their face
 * through the key object, while family 0 holds its face directly. Families 1 and 0 route random
 * bytes through SplitRandom, so each request to the key is one of the sizes it answers. Family 3
 * serves only a fixed application list and, with a key object, device information; everything else
 * it refuses.
 */
#include "BehavorUKey.h"

#include <cstring>

#include "CApduMass0VOK.h"
#include "CApduMass1.h"
#include "CApduMass2.h"
#include "CUKeyMass1.h"
#include "CUKeyMass2.h"
#include "CUKeyMass3.h"
#include "SkfGuard.h"

// Dereferences the pointer the key object returns, with no null check here, so the key needs its
// family-2 command set before any forwarded call.
CApduMass2& BehavorUKeyMass2::Face() { return *m_pUKey->GetApduMass2(); }

CApduMass1& BehavorUKeyMass1::Face() { return *m_pUKey->GetApduMass1(); }

// Each request goes to the family-1 face. For example, 21 bytes become requests of 16 and 4, then
// one more request of 4 of which only the first byte is kept.
unsigned int BehavorUKeyMass1::GenRandom(int len, std::vector<unsigned char>& out) {
  return SplitRandom(len, out, [this](int n, std::vector<unsigned char>& bytes) {
    return Face().GenRandom(n, bytes);
  });
}

// Family 0 stores its face pointer itself instead of reaching it through a key object.
CApduMass0VOK& BehavorUKeyMass0::Face() { return *m_pApdu; }

unsigned int BehavorUKeyMass0::GenRandom(int len, std::vector<unsigned char>& out) {
  return SplitRandom(len, out, [this](int n, std::vector<unsigned char>& bytes) {
    return Face().GenRandom(n, bytes);
  });
}

// SkfCopyOut decides the size-only and too-small answers for the one-name list.
unsigned int BehavorUKeyMass3::EnumApp(char* names, unsigned int* len) {
  if (len == nullptr) return SAR_INVALIDPARAMERR;
  const std::vector<char> list = qk::BuildNameList({"Default"});
  // The size goes through a ULONG local for SkfCopyOut and is written back whatever it returns, so
  // the size it reports reaches the caller even on failure.
  ULONG size = *len;
  unsigned int r = qk::SkfCopyOut(list.data(), list.size(), names, &size);
  *len = size;
  return r;
}

// The remaining family-3 operations refuse at once without touching the key.
unsigned int BehavorUKeyMass3::GenRandom(int, std::vector<unsigned char>&) {
  return SAR_NOTSUPPORTYETERR;
}
unsigned int BehavorUKeyMass3::WriteLabel(const char*) { return SAR_NOTSUPPORTYETERR; }
// Apart from EnumApp, this is the only operation family 3 answers, and only when it was built with
// a key object.
unsigned int BehavorUKeyMass3::GetDeviceInfo(Struct_DEVINFO* info) {
  return m_pUKey != nullptr ? m_pUKey->FillDevInfo(info) : SAR_NOTSUPPORTYETERR;
}
unsigned int BehavorUKeyMass3::DevAuth(const unsigned char*, unsigned int) {
  return SAR_NOTSUPPORTYETERR;
}
unsigned int BehavorUKeyMass3::ChangeDevAuthKey(const unsigned char*, unsigned int) {
  return SAR_NOTSUPPORTYETERR;
}
unsigned int BehavorUKeyMass3::CreateApp(const char*, const char*, unsigned int, const char*,
                                         unsigned int, unsigned int) {
  return SAR_NOTSUPPORTYETERR;
}
unsigned int BehavorUKeyMass3::DeleteApp(const char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int BehavorUKeyMass3::Enc_SSF33(const unsigned char*, const unsigned char*, unsigned char*) {
  return SAR_NOTSUPPORTYETERR;
}
unsigned int BehavorUKeyMass3::Dec_SSF33(const unsigned char*, const unsigned char*, unsigned char*) {
  return SAR_NOTSUPPORTYETERR;
}
unsigned int BehavorUKeyMass3::Enc_SM1(const unsigned char*, const unsigned char*, unsigned char*) {
  return SAR_NOTSUPPORTYETERR;
}
unsigned int BehavorUKeyMass3::Dec_SM1(const unsigned char*, const unsigned char*, unsigned char*) {
  return SAR_NOTSUPPORTYETERR;
}
unsigned int BehavorUKeyMass3::ProProcessing1(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*,
                                              unsigned int, std::vector<unsigned char>&) {
  return SAR_NOTSUPPORTYETERR;
}
unsigned int BehavorUKeyMass3::InitDev(const char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int BehavorUKeyMass3::SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*,
                                           int, Struct_ECCCIPHERBLOB*) {
  return SAR_NOTSUPPORTYETERR;
}
unsigned int BehavorUKeyMass3::SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB*, Struct_ECCCIPHERBLOB*,
                                           unsigned char*) {
  return SAR_NOTSUPPORTYETERR;
}
unsigned int BehavorUKeyMass3::SM2_Sign(const Struct_ECCPRIVATEKEYBLOB*, const unsigned char*, int,
                                        Struct_ECCSIGNATUREBLOB*) {
  return SAR_NOTSUPPORTYETERR;
}
unsigned int BehavorUKeyMass3::SM2_Verify(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*,
                                          int, Struct_ECCSIGNATUREBLOB*) {
  return SAR_NOTSUPPORTYETERR;
}
unsigned int BehavorUKeyMass3::ECCGenerate(unsigned int, Struct_ECCPUBLICKEYBLOB*,
                                           Struct_ECCPRIVATEKEYBLOB*) {
  return SAR_NOTSUPPORTYETERR;
}
unsigned int BehavorUKeyMass3::RSA_GenKeyPair(unsigned int, Struct_RSAPUBLICKEYBLOB*,
                                              Struct_RSAPRIVATEKEYBLOB*) {
  return SAR_NOTSUPPORTYETERR;
}
