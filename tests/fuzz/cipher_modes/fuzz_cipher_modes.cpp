// Random sequences of Init, Update, Final and one-shot calls with random lengths and output
// capacities over every mode: no call may write past the capacity it was given or read past
// its input (the sanitizers watch), and every answer is a known result code.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "skf.h"
#include "soft_sm4.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
};

bool Known(unsigned int r) {
  switch (r) {
    case SAR_OK: case SAR_INVALIDPARAMERR: case SAR_INDATALENERR: case SAR_BUFFER_TOO_SMALL:
    case SAR_DECRYPTPADERR: case SAR_REQUEST_REFUSED: case SAR_NOTSUPPORTYETERR:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  qtest::AllModes m(key);
  Reader rd{data, size};
  static const unsigned char iv[16] = {0};
  std::vector<unsigned char> input(600);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<unsigned char>(i * 7);
  for (int step = 0; step < 64 && rd.n > 0; ++step) {
    const uint8_t op = rd.Byte();
    const unsigned int n = rd.Byte() * 2u;                // input length 0..510
    const unsigned int cap = rd.Byte() * 2u;               // output capacity 0..510
    const bool nullOut = (op & 0x80) != 0;
    // The output lives in a heap block of exactly the capacity, so an overrun is caught.
    std::vector<unsigned char> out(cap == 0 ? 1 : cap);
    unsigned char* o = nullOut ? nullptr : out.data();
    unsigned int len = cap;
    const unsigned int pad = op & 1;
    const unsigned int feed = (op & 2) ? 8 : 128;
    unsigned int r = SAR_OK;
    const unsigned char* in = input.data();
    switch ((op >> 2) & 0x1F) {
      case 0: r = m.ECB_EncryptInit(pad); break;
      case 1: r = m.ECB_DecryptInit(pad); break;
      case 2: r = m.CBC_EncryptInit(iv, 16, pad); break;
      case 3: r = m.CBC_DecryptInit(iv, 16, pad); break;
      case 4: r = m.CFB_EncryptInit(iv, 16, feed, pad); break;
      case 5: r = m.CFB_DecryptInit(iv, 16, feed, pad); break;
      case 6: r = m.OFB_EncryptInit(iv, 16, feed, pad); break;
      case 7: r = m.OFB_DecryptInit(iv, 16, feed, pad); break;
      case 8: r = m.ECB_EncryptUpdate(in, n, o, &len); break;
      case 9: r = m.ECB_DecryptUpdate(in, n, o, &len); break;
      case 10: r = m.CBC_EncryptUpdate(in, n, o, &len); break;
      case 11: r = m.CBC_DecryptUpdate(in, n, o, &len); break;
      case 12: r = m.CFB_EncryptUpdate(in, n, o, &len); break;
      case 13: r = m.CFB_DecryptUpdate(in, n, o, &len); break;
      case 14: r = m.OFB_EncryptUpdate(in, n, o, &len); break;
      case 15: r = m.OFB_DecryptUpdate(in, n, o, &len); break;
      case 16: r = m.ECB_EncryptFinal(o, &len); break;
      case 17: r = m.ECB_DecryptFinal(o, &len); break;
      case 18: r = m.CBC_EncryptFinal(o, &len); break;
      case 19: r = m.CBC_DecryptFinal(o, &len); break;
      case 20: r = m.CFB_EncryptFinal(o, &len); break;
      case 21: r = m.CFB_DecryptFinal(o, &len); break;
      case 22: r = m.OFB_EncryptFinal(o, &len); break;
      case 23: r = m.OFB_DecryptFinal(o, &len); break;
      case 24: r = m.ECB_Encrypt(in, n, o, &len); break;
      case 25: r = m.ECB_Decrypt(in, n, o, &len); break;
      case 26: r = m.CBC_Encrypt(in, n, o, &len); break;
      case 27: r = m.CBC_Decrypt(in, n, o, &len); break;
      case 28: r = m.CFB_Encrypt(in, n, o, &len); break;
      case 29: r = m.CFB_Decrypt(in, n, o, &len); break;
      case 30: r = m.OFB_Encrypt(in, n, o, &len); break;
      default: r = m.OFB_Decrypt(in, n, o, &len); break;
    }
    if (!Known(r)) __builtin_trap();
    // Whatever was written fits the capacity.
    if (r == SAR_OK && o != nullptr && ((op >> 2) & 0x1F) >= 8 && len > cap) __builtin_trap();
  }
  return 0;
}
