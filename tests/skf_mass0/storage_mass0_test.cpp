// The family-0 stored forms read back from a card, which the middleware never trusts: the
// file size in a selection answer and the RSA public key file.
#include <gtest/gtest.h>
#include <skf.h>

#include <vector>

#include "BehavorObjectMass0.h"
#include "CStoreFileMass0.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(Mass0StoredForms, FileSizeFromTheSelectionAnswer) {
  struct Row {
    const char* what;
    Bytes fci;
    bool found;
    unsigned int size;
  };
  const Row rows[] = {
      {"the card's EF answer", {0x62, 0x0F, 0x80, 0x02, 0x01, 0x20, 0x82, 0x01, 0x00, 0x83, 0x02, 0x50, 0x00, 0x86, 0x02, 0x0F, 0x11},
       true, 0x120},
      {"size after other tags, tag 81", {0x6F, 0x08, 0x83, 0x02, 0x4E, 0x02, 0x81, 0x02, 0x04, 0x80}, true, 0x480},
      {"a bare size", {0x02, 0x40}, true, 0x240},
      {"a DF answer without size", {0x6F, 0x06, 0x84, 0x04, 'D', 'E', 'V', 'A'}, false, 0},
      {"a tag running past the template", {0x62, 0x04, 0x82, 0x05, 0x80, 0x02}, false, 0},
      {"a template longer than the answer", {0x62, 0x40, 0x80, 0x02}, false, 0},
      {"a size tag of another length", {0x62, 0x05, 0x80, 0x03, 0x00, 0x01, 0x00}, false, 0},
      {"nothing", {}, false, 0},
      {"one byte", {0x62}, false, 0},
  };
  for (const Row& row : rows) {
    unsigned int size = 0;
    EXPECT_EQ(CStoreFileMass0::SizeFromFci(row.fci, &size), row.found) << row.what;
    if (row.found) {
      EXPECT_EQ(size, row.size) << row.what;
    }
  }
}

// The RSA public key file holds the real exponent; sizes and exponents the card cannot hold
// are refused before anything is written; a cut or altered file is no key.
TEST(Mass0StoredForms, RsaPublicKeyFile) {
  Bytes modulus(256);
  for (size_t i = 0; i < modulus.size(); ++i) modulus[i] = static_cast<unsigned char>(0x80 | i);
  for (unsigned int bits : {1024u, 2048u})
    for (uint32_t e : {3u, 65537u, 0xFFFFFFFFu}) {
      Bytes file;
      ASSERT_EQ(mass0_storage::RsaPubFile(modulus.data(), bits, e, file), SAR_OK);
      const Bytes head{0xC1, 0x06, 0xC0, 0x08, 0x13, 0x00, 0x00, 0x02};
      EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), head);
      EXPECT_EQ(file[9], bits == 1024 ? 0x81 : 0x01);
      EXPECT_EQ(file.size(), 8 + 3 + bits / 8 + 7);
      Bytes n;
      unsigned int gotBits = 0;
      uint32_t gotE = 0;
      ASSERT_EQ(mass0_storage::ParseRsaPubFile(file, n, &gotBits, &gotE), SAR_OK);
      EXPECT_EQ(gotBits, bits);
      EXPECT_EQ(gotE, e);
      EXPECT_EQ(n, Bytes(modulus.begin(), modulus.begin() + bits / 8));
      for (size_t cut = 0; cut < file.size(); ++cut)
        EXPECT_NE(mass0_storage::ParseRsaPubFile(Bytes(file.begin(), file.begin() + cut), n, &gotBits, &gotE), SAR_OK)
            << cut;
    }
  Bytes file;
  EXPECT_EQ(mass0_storage::RsaPubFile(modulus.data(), 1536, 65537, file), SAR_KEYINFOTYPEERR);
  EXPECT_EQ(mass0_storage::RsaPubFile(modulus.data(), 2048, 65536, file), SAR_KEYINFOTYPEERR);
  EXPECT_EQ(mass0_storage::RsaPubFile(modulus.data(), 2048, 0, file), SAR_KEYINFOTYPEERR);
  // The card's own form with 65537 as five bytes; a six-byte exponent holds more than 32 bits.
  ASSERT_EQ(mass0_storage::RsaPubFile(modulus.data(), 1024, 65537, file), SAR_OK);
  Bytes n;
  unsigned int bits = 0;
  uint32_t e = 0;
  Bytes wide(file.begin(), file.end() - 7);
  wide.insert(wide.end(), {0xC1, 0x06, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01});
  EXPECT_NE(mass0_storage::ParseRsaPubFile(wide, n, &bits, &e), SAR_OK);
  Bytes other = file;
  other[9] = 0x02;
  EXPECT_NE(mass0_storage::ParseRsaPubFile(other, n, &bits, &e), SAR_OK);
}

}  // namespace
