/*
 * Builds the byte records the presets store for each object. Head writes the attributes every
 * record opens with, and each record function chains Record calls for its class in a fixed order,
 * then takes the bytes. A RecordFormat passed through every builder carries what the families
 * differ in: the length-field width, the class numbers and the SM2 key type. The demo loaders read
 * a fixture and throw unless it holds a key pair of the expected size.
 */
#include "preset_records.h"

#include <stdexcept>

#include "demo_fixtures.h"

namespace keysim {
namespace preset {

// The type goes out as 4 little-endian bytes, then the value's size in len_bytes_ little-endian
// bytes, then the value. With len_bytes_ 2, Add(0x001, {1}) appends 01 00 00 00 01 00 01.
Record& Record::Add(uint32_t type, const Bytes& value) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(type >> (8 * i)));
  for (size_t i = 0; i < len_bytes_; ++i) bytes_.push_back(static_cast<uint8_t>(value.size() >> (8 * i)));
  bytes_.insert(bytes_.end(), value.begin(), value.end());
  return *this;
}

// With terminated, a zero byte follows the text and counts in the length: "AB" becomes a 3-byte
// value.
Record& Record::Text(uint32_t type, const std::string& s, bool terminated) {
  Bytes v(s.begin(), s.end());
  if (terminated) v.push_back(0);
  return Add(type, v);
}

Record Head(const RecordFormat& f, uint32_t cls, bool isPrivate) {
  Record r(f.len_bytes);
  r.Ulong(kClass, cls).Bool(kToken, true).Bool(kPrivate, isPrivate).Bool(kModifiable, true);
  return r;
}

// The key-value attributes are written empty, each with a zero length, and the modulus size comes
// last.
Bytes RsaPrivateRecord(const RecordFormat& f, uint32_t bits) {
  Record r = Head(f, f.cls_rsa_prv, false);
  r.Ulong(kKeyType, 0).Bool(kDerive, false).Bool(kLocal, true).Bool(kSensitive, true)
      .Bool(kSecondaryAuth, false).Ulong(kAuthPinFlags, 0).Bool(kSign, true).Bool(kSignRecover, true)
      .Bool(kUnwrap, true).Bool(kExtractable, true).Bool(kAlwaysSensitive, false)
      .Bool(kNeverExtractable, false).Empty(kStartDate).Empty(kEndDate);
  for (uint32_t t : {kModulus, kPublicExponent, kPrivateExponent, kPrime1, kPrime2, kExponent1, kExponent2,
                     kCoefficient})
    r.Empty(t);
  return r.Ulong(kModulusBits, bits).bytes();
}

Bytes RsaPublicRecord(const RecordFormat& f, uint32_t bits) {
  return Head(f, f.cls_rsa_pub, false)
      .Ulong(kKeyType, 0).Bool(kDerive, false).Bool(kLocal, false).Empty(kSubject).Empty(kStartDate)
      .Empty(kEndDate).Empty(kExtractable).Bool(kVerify, true).Bool(kEncrypt, true).Bool(kVerifyRecover, true)
      .Bool(kSensitive, true).Ulong(kModulusBits, bits).bytes();
}

// Unlike the RSA private record, the head marks this one private, and the modulus bits are always
// 256.
Bytes EccPrivateRecord(const RecordFormat& f) {
  return Head(f, f.cls_ecc_prv, true)
      .Ulong(kKeyType, f.ecc_key_type).Bool(kDerive, false).Bool(kLocal, true).Bool(kSensitive, true)
      .Bool(kSecondaryAuth, false).Ulong(kAuthPinFlags, 0).Bool(kSign, true).Bool(kSignRecover, true)
      .Bool(kUnwrap, true).Bool(kExtractable, false).Bool(kAlwaysSensitive, false)
      .Bool(kNeverExtractable, false).Empty(kStartDate).Empty(kEndDate).Ulong(kModulusBits, 256).bytes();
}

Bytes EccPublicRecord(const RecordFormat& f) {
  return Head(f, f.cls_ecc_pub, false)
      .Ulong(kKeyType, f.ecc_key_type).Bool(kDerive, false).Bool(kLocal, true).Empty(kSubject).Empty(kStartDate)
      .Empty(kEndDate).Bool(kExtractable, false).Bool(kVerify, true).Bool(kEncrypt, true)
      .Bool(kVerifyRecover, true).Bool(kSensitive, true).Ulong(kModulusBits, 256).Ulong(kEccBits, 256).bytes();
}

Bytes CertRecord(const RecordFormat& f) {
  return Head(f, f.cls_cert, false)
      .Ulong(kCertType, 0).Empty(kStartDate).Empty(kEndDate).Empty(kSubject).Empty(kIssuer).Empty(kSerial)
      .bytes();
}

// The label is always the unterminated text CONTAINER, while the container's name keeps its zero
// byte and is the last attribute.
Bytes ContainerRecord(const RecordFormat& f, const std::string& name, const ConSlots& s) {
  Record r = Head(f, f.cls_container, false);
  r.Text(kLabel, "CONTAINER", false).Ulong(kConType, s.type);
  r.Ulong(kConExchPub, s.exch_pub).Ulong(kConSignPub, s.sign_pub);
  r.Ulong(kConExchPrv, s.exch_prv).Ulong(kConSignPrv, s.sign_prv);
  r.Ulong(kConExchCert, s.exch_cert).Ulong(kConSignCert, s.sign_cert).Ulong(kConCaCert, s.ca_cert);
  return r.Text(kConName, name, true).bytes();
}

// Leading zero bytes are cut only down to n. {0,0,1,2} with n 2 gives {1,2}, and {5} with n 3
// gives {0,0,5}.
Bytes Fixed(Bytes v, size_t n) {
  while (v.size() > n && v.front() == 0) v.erase(v.begin());
  if (v.size() < n) v.insert(v.begin(), n - v.size(), 0);
  return v;
}

// A 256-byte modulus is a 2048-bit key. Any other size, or DER that doesn't parse, throws.
alg::RsaPrivateKey DemoRsa2048(const std::string& fixture) {
  Bytes der = NeededDemoFixture(fixture);
  alg::RsaPrivateKey k;
  if (!alg::RsaPrivateFromDer(der.data(), der.size(), k) || alg::RsaSize(k.n) != 256)
    throw std::runtime_error("bad demo key " + fixture);
  return k;
}

void DemoSm2(const std::string& fixture, Bytes* d, Bytes* xy) {
  Bytes der = NeededDemoFixture(fixture);
  if (!alg::Sm2PrivateFromDer(der.data(), der.size(), *d, *xy) || xy->size() != 64)
    throw std::runtime_error("bad demo key " + fixture);
}

}  // namespace preset
}  // namespace keysim
