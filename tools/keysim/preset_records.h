// What the family 0 and family 1 demo presets share. The attribute records the middleware
// stores with each object: the attribute types, a record builder and the records of the
// presets' objects, attribute by attribute in the order the middleware keeps them (the
// families differ in the width of an attribute's length field, the class numbers and the SM2
// key type). And the demo key pairs as the presets load them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "bytes.h"
#include "qk_crypto.h"

namespace keysim {
namespace preset {

// Attribute types of the records.
enum : uint32_t {
  kClass = 0x000, kToken = 0x001, kPrivate = 0x002, kLabel = 0x003, kCertType = 0x080, kIssuer = 0x081,
  kSerial = 0x082, kKeyType = 0x100, kSubject = 0x101, kSensitive = 0x103, kEncrypt = 0x104, kUnwrap = 0x107,
  kSign = 0x108, kSignRecover = 0x109, kVerify = 0x10A, kVerifyRecover = 0x10B, kDerive = 0x10C,
  kStartDate = 0x110, kEndDate = 0x111, kModulus = 0x120, kModulusBits = 0x121, kPublicExponent = 0x122,
  kPrivateExponent = 0x123, kPrime1 = 0x124, kPrime2 = 0x125, kExponent1 = 0x126, kExponent2 = 0x127,
  kCoefficient = 0x128, kExtractable = 0x162, kLocal = 0x163, kNeverExtractable = 0x164,
  kAlwaysSensitive = 0x165, kModifiable = 0x170, kSecondaryAuth = 0x200, kAuthPinFlags = 0x201,
  kConName = 0x80001001, kConSignPub = 0x80001002, kConSignPrv = 0x80001003, kConSignCert = 0x80001004,
  kConExchPub = 0x80001005, kConExchPrv = 0x80001006, kConExchCert = 0x80001007, kConCaCert = 0x8000100A,
  kConType = 0x80001010, kFileName = 0x80002000, kFileLen = 0x80002001, kFileRead = 0x80002002,
  kFileWrite = 0x80002003, kEccBits = 0x80004000,
};

// What a family's records differ in.
struct RecordFormat {
  size_t len_bytes;  // width of an attribute's length field
  uint32_t cls_container, cls_cert, cls_rsa_pub, cls_rsa_prv, cls_ecc_pub, cls_ecc_prv;
  uint32_t ecc_key_type;
};

// An attribute record: per attribute its type (32-bit) and length (len_bytes), little-endian,
// then the value.
class Record {
 public:
  explicit Record(size_t lenBytes) : len_bytes_(lenBytes) {}
  Record& Add(uint32_t type, const Bytes& value);
  Record& Bool(uint32_t type, bool v) { return Add(type, Bytes{static_cast<uint8_t>(v ? 1 : 0)}); }
  Record& Ulong(uint32_t type, uint32_t v) {
    return Add(type, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  }
  Record& Empty(uint32_t type) { return Add(type, {}); }
  Record& Text(uint32_t type, const std::string& s, bool terminated);
  const Bytes& bytes() const { return bytes_; }

 private:
  size_t len_bytes_;
  Bytes bytes_;
};

// The head every stored object's record starts with.
Record Head(const RecordFormat& f, uint32_t cls, bool isPrivate);

Bytes RsaPrivateRecord(const RecordFormat& f, uint32_t bits);
Bytes RsaPublicRecord(const RecordFormat& f, uint32_t bits);
Bytes EccPrivateRecord(const RecordFormat& f);
Bytes EccPublicRecord(const RecordFormat& f);
Bytes CertRecord(const RecordFormat& f);

// The slots a container's record names (0xFF: none).
struct ConSlots {
  uint8_t type = 0;  // 0 none, 1 RSA, 2 ECC
  uint8_t exch_pub = 0xFF, sign_pub = 0xFF, exch_prv = 0xFF, sign_prv = 0xFF;
  uint8_t exch_cert = 0xFF, sign_cert = 0xFF, ca_cert = 0xFF;
};

Bytes ContainerRecord(const RecordFormat& f, const std::string& name, const ConSlots& s);

// The demo key pairs of the fixtures: an RSA-2048 pair, an SM2 pair (D and X || Y);
// std::runtime_error when the fixture holds no such pair.
alg::RsaPrivateKey DemoRsa2048(const std::string& fixture);
void DemoSm2(const std::string& fixture, Bytes* d, Bytes* xy);

// Big-endian number left-padded (or its leading zeros cut) to n bytes.
Bytes Fixed(Bytes v, size_t n);

}  // namespace preset
}  // namespace keysim
