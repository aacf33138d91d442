// A device behaviour that records which operation ran and answers with a set code; GenRandom
// hands out bytes 0, 1, 2, ... (or fewer than asked, or throws) as the test wants.
#pragma once

#include <string>
#include <vector>

#include "IBehavorUKey.h"

namespace device_test {

// Stands in for a key device in tests. Each overridden operation appends its own name to calls,
// then throws throwText if it is set, or returns result otherwise. A test can then check which
// operations ran and in what order, and steer the code under test down success, error-code or
// exception paths. All operations share one result and one throwText. GenRandom also fills its
// output before recording.
class RecordingBehavor : public IBehavorUKey {
 public:
  // Holds the names in call order. A call that throws is still recorded, because its name is
  // pushed before the throw.
  std::vector<std::string> calls;
  // Returned unchanged by every operation that does not throw.
  unsigned int result = 0;
  int shortBy = 0;          // GenRandom gives this many bytes fewer than asked
  const char* throwText = nullptr;  // when set, every operation throws it

// Ends in return result with no semicolon, so each use supplies it. The thrown value is a const
// char*, so callers must catch that type.
#define REC(name)                    \
  calls.push_back(name);             \
  if (throwText != nullptr) throw throwText; \
  return result
  unsigned int GenRandom(int len, std::vector<unsigned char>& out) override {
    // Appends to out without clearing it. With len 16 and shortBy 4 it adds bytes 0 to 11; with
    // shortBy at or above len it adds none.
    for (int i = 0; i < len - shortBy; ++i) out.push_back(static_cast<unsigned char>(i));
    // The bytes are already in out when throwText makes this throw.
    REC("GenRandom");
  }
  unsigned int WriteLabel(const char*) override { REC("WriteLabel"); }
  unsigned int GetDeviceInfo(Struct_DEVINFO*) override { REC("GetDeviceInfo"); }
  unsigned int DevAuth(const unsigned char*, unsigned int) override { REC("DevAuth"); }
  unsigned int ChangeDevAuthKey(const unsigned char*, unsigned int) override { REC("ChangeDevAuthKey"); }
  unsigned int CreateApp(const char*, const char*, unsigned int, const char*, unsigned int,
                         unsigned int) override {
    REC("CreateApp");
  }
  unsigned int EnumApp(char*, unsigned int*) override { REC("EnumApp"); }
  unsigned int DeleteApp(const char*) override { REC("DeleteApp"); }
  unsigned int Enc_SSF33(const unsigned char*, const unsigned char*, unsigned char*) override { REC("Enc_SSF33"); }
  unsigned int Dec_SSF33(const unsigned char*, const unsigned char*, unsigned char*) override { REC("Dec_SSF33"); }
  unsigned int Enc_SM1(const unsigned char*, const unsigned char*, unsigned char*) override { REC("Enc_SM1"); }
  unsigned int Dec_SM1(const unsigned char*, const unsigned char*, unsigned char*) override { REC("Dec_SM1"); }
  unsigned int ProProcessing1(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, unsigned int,
                              std::vector<unsigned char>&) override {
    REC("ProProcessing1");
  }
  unsigned int InitDev(const char*) override { REC("InitDev"); }
  unsigned int SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, int,
                           Struct_ECCCIPHERBLOB*) override {
    REC("SM2_Encrypt");
  }
  unsigned int SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB*, Struct_ECCCIPHERBLOB*, unsigned char*) override {
    REC("SM2_Decrypt");
  }
  unsigned int SM2_Sign(const Struct_ECCPRIVATEKEYBLOB*, const unsigned char*, int,
                        Struct_ECCSIGNATUREBLOB*) override {
    REC("SM2_Sign");
  }
  unsigned int SM2_Verify(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, int,
                          Struct_ECCSIGNATUREBLOB*) override {
    REC("SM2_Verify");
  }
  unsigned int ECCGenerate(unsigned int, Struct_ECCPUBLICKEYBLOB*, Struct_ECCPRIVATEKEYBLOB*) override {
    REC("ECCGenerate");
  }
  unsigned int RSA_GenKeyPair(unsigned int, Struct_RSAPUBLICKEYBLOB*, Struct_RSAPRIVATEKEYBLOB*) override {
    REC("RSA_GenKeyPair");
  }
#undef REC
};

}  // namespace device_test
