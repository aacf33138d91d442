/*
 * Mirrors a family-2 container held on the key. Open reads its information, certificates and
 * public keys over the APDU manager, then fills the handle slots with freshly made objects, each
 * slot holding one reference. All reads finish before Close empties the slots. A public key comes
 * from the key's wire export when its pair is held, else from its certificate. Reload asks for the
 * container identifier again before opening.
 */
#include "CObjectContainerMass2.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "BehavorConMass2.h"
#include "CAsn1CertX509.h"
#include "asn1_ber.h"
#include "CApplicationMass2.h"
#include "CAttributeList.h"
#include "CObjectKeys.h"
#include "CUKeyBase.h"
#include "Pkcs11Types.h"
#include "skf.h"

namespace {

// Reads a big-endian 32-bit value: the bytes 00 00 08 00 give 2048.
uint32_t Be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Index 0 exchange, 1 signature, anything else the CA certificate.
CObjectContainerMass2::Slot CertSlot(unsigned int index) {
  if (index == 0) return CObjectContainerMass2::kCertExch;
  if (index == 1) return CObjectContainerMass2::kCertSign;
  return CObjectContainerMass2::kCertOther;
}

}  // namespace

// Example: bits 2048 gives n = 256, so the reply must hold at least 4 + 256 + 4 = 264 bytes. The
// modulus is right-aligned in the blob's field, and the exponent is taken from the bytes after it.
bool ParseRsaPubWire(const std::vector<unsigned char>& wire, Struct_RSAPUBLICKEYBLOB* pub) {
  if (wire.size() < 4) return false;
  const uint32_t bits = Be32(wire.data());
  const size_t n = bits / 8;
  if (bits == 0 || bits % 8 != 0 || n > MAX_RSA_MODULUS_LEN || wire.size() < 4 + n + 4) return false;
  std::memset(pub, 0, sizeof *pub);
  pub->AlgID = SGD_RSA;
  pub->BitLen = bits;
  std::memcpy(pub->Modulus + MAX_RSA_MODULUS_LEN - n, wire.data() + 4, n);
  std::memcpy(pub->PublicExponent, wire.data() + 4 + n, MAX_RSA_EXPONENT_LEN);
  return true;
}

bool ParseEccPubWire(const std::vector<unsigned char>& wire, Struct_ECCPUBLICKEYBLOB* pub) {
  constexpr size_t field = ECC_MAX_XCOORDINATE_BITS_LEN / 8;
  if (wire.size() < 4) return false;
  const uint32_t bits = Be32(wire.data());
  const size_t n = bits / 8;
  // Example: bits 256 gives n = 32, so X and Y need 4 + 64 = 68 bytes; each coordinate is
  // right-aligned in its field.
  if (bits == 0 || bits % 8 != 0 || n > field || wire.size() < 4 + 2 * n) return false;
  std::memset(pub, 0, sizeof *pub);
  pub->BitLen = bits;
  std::memcpy(pub->XCoordinate + field - n, wire.data() + 4, n);
  std::memcpy(pub->YCoordinate + field - n, wire.data() + 4 + n, n);
  return true;
}

CObjectContainerMass2::CObjectContainerMass2(CApplicationMass2* app)
    : CObjectContainerBase(app), m_pAppMass2(app) {
  // Only an empty attribute list and the behaviour are set; the slots stay empty until Open.
  SetAttributeList(std::make_unique<CAttributeList>());
  SetBehavor(std::make_unique<BehavorConMass2>(this));
}

CObjectContainerMass2::~CObjectContainerMass2() { Close(); }

void CObjectContainerMass2::SetSlot(Slot slot, CBaseObjAppBase* object) {
  const uint32_t old = m_slots[slot];
  // The slot names the new object before the old handle is closed; a null object just empties the
  // slot.
  m_slots[slot] = object != nullptr ? object->GetSafeHandle() : 0;
  if (old != 0) CBaseObject::CloseHandle(HandleFromSafeHandle(old));
}

CBaseObjAppBase* CObjectContainerMass2::GetSlot(Slot slot) const {
  if (m_slots[slot] == 0) return nullptr;
  return FindInstanceByHandleAs<CBaseObjAppBase>(HandleFromSafeHandle(m_slots[slot]));
}

CBaseObjAppBase* CObjectContainerMass2::getContainerPubKey(unsigned int index) const {
  // Any index other than 1 means the exchange pair. The ECC slot is tried before the RSA one, so a
  // container with both shows its ECC key.
  const bool sign = index == 1;
  if (CBaseObjAppBase* ecc = GetSlot(sign ? kEccPubSign : kEccPubExch)) return ecc;
  return GetSlot(sign ? kRsaPubSign : kRsaPubExch);
}

CBaseObjAppBase* CObjectContainerMass2::getContainerPrvKey(unsigned int index) const {
  const bool sign = index == 1;
  if (CBaseObjAppBase* ecc = GetSlot(sign ? kEccPrvSign : kEccPrvExch)) return ecc;
  return GetSlot(sign ? kRsaPrvSign : kRsaPrvExch);
}

CObjectCertificateBase* CObjectContainerMass2::getContainerCert(unsigned int index) const {
  return dynamic_cast<CObjectCertificateBase*>(GetSlot(CertSlot(index)));
}

unsigned int CObjectContainerMass2::GetContainerType(unsigned int* type) {
  if (type == nullptr) return SAR_INVALIDPARAMERR;
  Struct_cosCONTAINERINFO info{};
  const std::string name = GetContainerName();
  // Unlike Open, this refreshes only m_info and not the slots; a failed exchange leaves m_info and
  // *type untouched.
  const unsigned int r = m_pAppMass2->Apdu().GetContainerInfo(m_pAppMass2->GetAppId(), name.c_str(), &info);
  if (r != 0) return r;
  m_info = info;
  *type = info.ContainerType;
  return SAR_OK;
}

unsigned int CObjectContainerMass2::ReadPair(bool sign, bool rsa, PairKey* key) {
  std::vector<unsigned char> wire;
  const unsigned int r =
      m_pAppMass2->Apdu().ExportPublicKey(m_pAppMass2->GetAppId(), m_containerId, sign ? 1 : 0, wire);
  if (r != 0) return r;
  key->rsa = rsa;
  const bool whole = rsa ? ParseRsaPubWire(wire, &key->rsaBlob) : ParseEccPubWire(wire, &key->eccBlob);
  // A reply too short for a whole key gives SAR_FAIL, and no slot changes.
  return whole ? SAR_OK : SAR_FAIL;
}

void CObjectContainerMass2::PutPair(bool sign, const PairKey& key) {
  if (key.rsa) {
    // Each new object gets AddRef to bring the one reference its slot holds. The private-key
    // object is made empty; only the public one receives the exported key.
    auto* prv = new CObjectKeyPrvRSAMass2(m_pAppMass2);
    prv->AddRef();
    SetSlot(sign ? kRsaPrvSign : kRsaPrvExch, prv);
    auto* pub = new CObjectKeyPubRSAMass2(m_pAppMass2);
    pub->AddRef();
    pub->Import(&key.rsaBlob);
    SetSlot(sign ? kRsaPubSign : kRsaPubExch, pub);
  } else {
    auto* prv = new CObjectKeyPrvECCMass2(m_pAppMass2);
    prv->AddRef();
    SetSlot(sign ? kEccPrvSign : kEccPrvExch, prv);
    auto* pub = new CObjectKeyPubECCMass2(m_pAppMass2);
    pub->AddRef();
    pub->Import(&key.eccBlob);
    SetSlot(sign ? kEccPubSign : kEccPubExch, pub);
  }
}

unsigned int CObjectContainerMass2::LoadPair(bool sign, bool rsa) {
  PairKey key;
  const unsigned int r = ReadPair(sign, rsa, &key);
  if (r != 0) return r;
  PutPair(sign, key);
  return SAR_OK;
}

unsigned int CObjectContainerMass2::Open() {
  CApduMgrMass2& apdu = m_pAppMass2->Apdu();
  const unsigned short app = m_pAppMass2->GetAppId();
  const std::string name = GetContainerName();

  // 1. Which keys and certificates the container holds.
  Struct_cosCONTAINERINFO info{};
  unsigned int r = apdu.GetContainerInfo(app, name.c_str(), &info);
  if (r != 0) return r;

  // 2. The certificates: signature, exchange, CA.
  std::vector<unsigned char> certs[3];  // by index: exchange, signature, CA
  const struct {
    bool present;
    int kind;
    int index;
  } wanted[] = {{info.HasSignCert != 0, 1, 1}, {info.HasExchCert != 0, 0, 0}, {info.HasCACert != 0, -1, 2}};
  for (const auto& w : wanted) {
    if (!w.present) continue;
    r = apdu.ExportCertificate(app, m_containerId, w.kind, certs[w.index]);
    if (r != 0) return r;
  }

  // 3./4. The public keys of the pairs an RSA or ECC container holds.
  const bool rsa = info.ContainerType == 1;
  // Only types 1 (RSA) and 2 (ECC) hold pairs; any other type reads no keys, whatever the pair
  // flags say.
  const bool pairs = info.ContainerType == 1 || info.ContainerType == 2;
  const bool held[2] = {pairs && info.HasExchKeyPair != 0, pairs && info.HasSignKeyPair != 0};
  PairKey keys[2];  // by index: exchange, signature
  for (int index = 1; index >= 0; --index) {
    if (!held[index]) continue;
    r = ReadPair(index == 1, rsa, &keys[index]);
    if (r != 0) return r;
  }

  // All read: the slots now get what the key holds, and lose what it no longer holds. A pair
  // the key does not hold gets its public-key object from its certificate.
  Close();
  for (int index = 1; index >= 0; --index) {
    if (held[index])
      PutPair(index == 1, keys[index]);
    else if (!certs[index].empty())
      LoadPublicKeyFromCert(index == 1, certs[index]);
  }

  // 5. Certificate objects for the certificates found.
  for (unsigned int index = 0; index < 3; ++index) {
    if (certs[index].empty()) continue;
    auto* cert = new CObjectCertificateMass2(m_pAppMass2);
    cert->AddRef();
    // The DER bytes go into CKA_VALUE; CertSlot(2) puts the CA certificate into kCertOther.
    cert->GetAttrList()->SetAttributeBYTE(CKA_VALUE, certs[index]);
    SetSlot(CertSlot(index), cert);
  }

  // 6.
  m_info = info;
  return SAR_OK;
}

unsigned int CObjectContainerMass2::Reload() {
  unsigned short id = 0;
  const std::string name = GetContainerName();
  // A failed OpenContainer keeps the old identifier and loads nothing.
  const unsigned int r = m_pAppMass2->Apdu().OpenContainer(m_pAppMass2->GetAppId(), name.c_str(), &id);
  if (r != 0) return r;
  m_containerId = id;
  return Open();
}

unsigned int CObjectContainerMass2::CheckKeyPresent() const {
  // No exchange: the node goes when the key is pulled out, so this costs one stat() and
  // leaves answers the container keeps as fast as they were.
  const CUKeyBase* ukey = GetUKey();
  if (ukey == nullptr) return SAR_INVALIDHANDLEERR;
  struct stat st;
  return stat(ukey->getDevName(), &st) == 0 ? SAR_OK : SAR_FAIL;
}

void CObjectContainerMass2::LoadPublicKeyFromCert(bool sign, const std::vector<unsigned char>& der) {
  // Oversized DER is ignored before parsing; each failure below returns with no object kept and no
  // slot changed.
  if (der.size() > static_cast<size_t>(ASN1_MAX_CONTENT)) return;
  CAsn1CertX509 cert;
  if (cert.Set(der.data(), static_cast<int>(der.size())) != 0) return;
  const CAsn1BitString& key = cert.m_tbsCertificate.m_subjectPublicKeyInfo.m_subjectPublicKey;
  // The content starts with the unused-bits octet, 0 for a key.
  if (key.Size() < 2 || key.Data()[0] != 0) return;
  const unsigned char* p = key.Data() + 1;
  const int n = key.Size() - 1;

  CAsn1RSAPublicKey rsa;
  if (rsa.Set(p, n) == 0) {
    const unsigned char* m = rsa.m_modulus.Data();
    int mlen = rsa.m_modulus.Size();
    const unsigned char* e = rsa.m_publicExponent.Data();
    int elen = rsa.m_publicExponent.Size();
    while (mlen > 0 && m[0] == 0) ++m, --mlen;
    while (elen > 0 && e[0] == 0) ++e, --elen;
    if (mlen <= 0 || mlen > MAX_RSA_MODULUS_LEN || elen <= 0 || elen > MAX_RSA_EXPONENT_LEN) return;
    Struct_RSAPUBLICKEYBLOB blob{};
    blob.AlgID = SGD_RSA;
    blob.BitLen = static_cast<ULONG>(mlen) * 8;
    std::memcpy(blob.Modulus + MAX_RSA_MODULUS_LEN - mlen, m, static_cast<size_t>(mlen));
    // The exponent is right-aligned too: 65537 (01 00 01) fills the last three bytes.
    std::memcpy(blob.PublicExponent + MAX_RSA_EXPONENT_LEN - elen, e, static_cast<size_t>(elen));
    auto* pub = new CObjectKeyPubRSAMass2(m_pAppMass2);
    pub->AddRef();
    // When the import is refused, Release drops the only reference and the slot keeps what it had.
    if (pub->Import(&blob) != 0) {
      pub->Release();
      return;
    }
    SetSlot(sign ? kRsaPubSign : kRsaPubExch, pub);
    return;
  }
  // An uncompressed point 04 || X || Y of a 256-bit curve.
  constexpr int kCoord = 32;
  constexpr size_t kField = ECC_MAX_XCOORDINATE_BITS_LEN / 8;
  // Example: n must be 65, that is 04, then 32 bytes of X and 32 of Y; a compressed point or any
  // other size gives no object.
  if (n != 1 + 2 * kCoord || p[0] != 0x04) return;
  Struct_ECCPUBLICKEYBLOB blob{};
  blob.BitLen = 8 * kCoord;
  std::memcpy(blob.XCoordinate + kField - kCoord, p + 1, kCoord);
  std::memcpy(blob.YCoordinate + kField - kCoord, p + 1 + kCoord, kCoord);
  auto* pub = new CObjectKeyPubECCMass2(m_pAppMass2);
  pub->AddRef();
  pub->Import(&blob);
  SetSlot(sign ? kEccPubSign : kEccPubExch, pub);
}

void CObjectContainerMass2::Close() {
  // Emptying every slot releases each reference; m_containerId and m_info are kept.
  for (int slot = 0; slot < kSlotCount; ++slot) SetSlot(static_cast<Slot>(slot), nullptr);
}
