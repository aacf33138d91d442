// Shared by the family-1 end-to-end suites: the libcrypto checks of what the key signs and
// the fixture with the SKF calls the suites repeat.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "SkfInternal.h"
#include "key_fixture.h"
#include "libcrypto_checks.h"
#include "mass1_fixture.h"
#include "skf_session_fixture.h"

namespace mass1_test {

using namespace skf_checks;

class Mass1Life : public qtest::SkfLife<qtest::Mass1Fixture> {
 protected:
  ECCSIGNATUREBLOB Sm2Sign(HCONTAINER h, const Bytes& e) {
    ECCSIGNATUREBLOB sig{};
    EXPECT_EQ(SKF_ECCSignData(h, const_cast<BYTE*>(e.data()), static_cast<ULONG>(e.size()), &sig), SAR_OK);
    return sig;
  }
  Bytes RsaSign(HCONTAINER h, const Bytes& data) {
    Bytes sig(256);
    ULONG len = static_cast<ULONG>(sig.size());
    EXPECT_EQ(SKF_RSASignData(h, const_cast<BYTE*>(data.data()), static_cast<ULONG>(data.size()), sig.data(), &len),
              SAR_OK);
    sig.resize(len);
    return sig;
  }
};

}  // namespace mass1_test
