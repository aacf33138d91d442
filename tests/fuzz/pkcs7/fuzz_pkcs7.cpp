// Arbitrary bytes as a PKCS#7 signed data and as an enveloped data, read by copy and by
// reference. What is accepted must encode to its stated size and read again to the same
// encoding. The input is copied to a buffer of exactly its size so that any read past it is
// caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CAsn1P7EnvelopedData.h"
#include "CAsn1P7SignedData.h"

namespace {

template <class P7>
void Check(const unsigned char* bytes, int n, bool ref) {
  P7 p7;
  if ((ref ? p7.SetRef(bytes, n) : p7.Set(bytes, n)) != 0) return;
  CAsn1Bytes once;
  p7.Get(once);
  if (once.size() != p7.EncodedSize()) std::abort();
  P7 again;
  if (again.Set(once.data(), static_cast<int>(once.size())) != 0) std::abort();
  CAsn1Bytes twice;
  again.Get(twice);
  if (twice != once) std::abort();
  // A copy encodes the same.
  P7 copy(p7);
  CAsn1Bytes third;
  copy.Get(third);
  if (third != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::vector<unsigned char> input(data, data + size);
  const unsigned char* bytes = input.empty() ? nullptr : input.data();
  const int n = static_cast<int>(size);
  for (bool ref : {false, true}) {
    Check<CAsn1P7SignedData>(bytes, n, ref);
    Check<CAsn1P7EnvelopedData>(bytes, n, ref);
  }
  return 0;
}
