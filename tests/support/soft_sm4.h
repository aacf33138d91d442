// An SM4 key object computed in the test (libcrypto through the crypto wrapper), and an
// object that is all four cipher modes over it: the cipher modes without a key device.
#pragma once

#include <vector>

#include "CCipher.h"
#include "ObjectKeySymm.h"
#include "qk_crypto.h"
#include "skf.h"

namespace qtest {

class SoftSm4 : public ObjectKeySymmBase {
 public:
  unsigned int GetBlockLen() const override { return 16; }
  unsigned int GetKeySize() const override { return 16; }
  unsigned int EncryptECB(const unsigned char* in, std::vector<unsigned char>& out) override {
    return Run(true, in, out);
  }
  unsigned int DecryptECB(const unsigned char* in, std::vector<unsigned char>& out) override {
    return Run(false, in, out);
  }

 private:
  unsigned int Run(bool encrypt, const unsigned char* in, std::vector<unsigned char>& out) {
    unsigned char block[16];
    if (!alg::EcbCrypt(alg::Cipher::SM4, encrypt, Key().data(), in, 16, block)) return SAR_FAIL;
    out.insert(out.end(), block, block + 16);
    return SAR_OK;
  }
};

struct AllModes : CCipherCBC, CCipherECB, CCipherCFB, CCipherOFB {
  explicit AllModes(const unsigned char* key) {
    soft.SetKey(key, 16);
    SetKeyObject(&soft);
  }
  SoftSm4 soft;
};

}  // namespace qtest
