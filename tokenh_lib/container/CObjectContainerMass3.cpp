/*
 * Serves a container backed by a PKCS#12 file. Nothing is loaded until a user VerifyPIN reads the
 * file and opens it with the PIN; Install then replaces the slots with new public-key, private-key
 * and certificate objects. ClearSecureState and Close release them again and reset the type. One
 * key pair serves both indices.
 */
#include "CObjectContainerMass3.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "BehavorConMass3.h"
#include "CApplicationMass3.h"
#include "CAttributeList.h"
#include "CObjectKeysMass3.h"
#include "Pkcs11Types.h"
#include "SkfTrace.h"
#include "skf.h"

namespace {

// No PKCS#12 file a user keeps comes near this; a larger one is not read.
constexpr off_t kMaxFile = 16 << 20;
constexpr size_t kEccField = ECC_MAX_XCOORDINATE_BITS_LEN / 8;

// The whole file, if it is a regular file of a sensible size (opened without blocking, so
// that a pipe put in its place cannot hold the caller).
bool ReadWhole(const std::string& path, std::vector<unsigned char>* out) {
  // O_NONBLOCK stops the open of a FIFO from waiting for a writer. The checks that follow refuse
  // anything but a non-empty regular file of at most 16 MiB (16 << 20 bytes).
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMaxFile;
  if (ok) {
    out->assign(static_cast<size_t>(st.st_size), 0);
    size_t done = 0;
    while (ok && done < out->size()) {
      const ssize_t n = read(fd, out->data() + done, out->size() - done);
      // EINTR is retried and short reads continue; a read of 0 before the end, as from a file that
      // shrank, fails.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else done += static_cast<size_t>(n);
    }
  }
  close(fd);
  return ok;
}

// The number without its leading zero bytes, right-aligned in a field of n bytes; false when
// it does not fit.
bool RightAlign(const alg::Bytes& v, unsigned char* field, size_t n) {
  size_t skip = 0;
  while (skip < v.size() && v[skip] == 0) ++skip;
  const size_t len = v.size() - skip;
  // Example: v = 00 01 00 01 with n = 4 skips one byte and writes 01 00 01 into field[1..3]; an
  // empty or all-zero value is refused.
  if (len == 0 || len > n) return false;
  std::memcpy(field + n - len, v.data() + skip, len);
  return true;
}

}  // namespace

CObjectContainerMass3::CObjectContainerMass3(CApplicationMass3* app, const std::string& name,
                                             const std::string& path)
    : CObjectContainerBase(app), m_pAppMass3(app), m_path(path) {
  SetAttributeList(std::make_unique<CAttributeList>());
  SetBehavor(std::make_unique<BehavorConMass3>(this));
  // The file path is kept for each later VerifyPIN; no key objects exist yet.
  SetContainerName(name.c_str());
  if (app != nullptr) {
    app->VerifyPINList().Register(this);
    app->ClearSecureStateList().Register(this);
  }
}

CObjectContainerMass3::~CObjectContainerMass3() { Close(); }

void CObjectContainerMass3::SetSlot(Slot slot, CBaseObjAppBase* object) {
  const uint32_t old = m_slots[slot];
  m_slots[slot] = object != nullptr ? object->GetSafeHandle() : 0;
  if (old != 0) CBaseObject::CloseHandle(HandleFromSafeHandle(old));
}

CBaseObjAppBase* CObjectContainerMass3::GetSlot(Slot slot) const {
  if (m_slots[slot] == 0) return nullptr;
  return FindInstanceByHandleAs<CBaseObjAppBase>(HandleFromSafeHandle(m_slots[slot]));
}

// The index is ignored: the file's one pair serves both signature and exchange.
CBaseObjAppBase* CObjectContainerMass3::getContainerPubKey(unsigned int) const { return GetSlot(kPub); }

CBaseObjAppBase* CObjectContainerMass3::getContainerPrvKey(unsigned int) const { return GetSlot(kPrv); }

CObjectCertificateBase* CObjectContainerMass3::getContainerCert(unsigned int index) const {
  // Index 0 (exchange) has no certificate; 1 is the signature slot and any other index the CA
  // slot.
  if (index == 0) return nullptr;
  return dynamic_cast<CObjectCertificateBase*>(GetSlot(index == 1 ? kCertSign : kCertCa));
}

unsigned int CObjectContainerMass3::GetContainerType(unsigned int* type) {
  if (type == nullptr) return SAR_INVALIDPARAMERR;
  *type = m_type;
  return SAR_OK;
}

void CObjectContainerMass3::Close() {
  for (int slot = 0; slot < kSlotCount; ++slot) SetSlot(static_cast<Slot>(slot), nullptr);
  m_type = 0;
  m_unlocked = false;
}

unsigned int CObjectContainerMass3::ClearSecureState() {
  // Everything taken from the file goes, so keys return only with another user VerifyPIN.
  Close();
  return 0;
}

unsigned int CObjectContainerMass3::VerifyPIN(unsigned int type, const char* pin, unsigned int*) {
  if (type != USER_TYPE) return SAR_NOTSUPPORTYETERR;
  std::vector<unsigned char> file;
  if (!ReadWhole(m_path, &file)) {
    QK_INFO << "PKCS#12 container " << GetContainerName() << ": the file cannot be read";
    return SAR_READFILEERR;
  }
  alg::Pkcs12Contents contents;
  const alg::Pkcs12Status status = alg::Pkcs12Open(file.data(), file.size(), pin, contents);
  // A wrong password is told apart from an unreadable file, and neither case changes the slots.
  if (status == alg::Pkcs12Status::kBadPassword) return SAR_PIN_INCORRECT;
  if (status != alg::Pkcs12Status::kOk) {
    QK_INFO << "PKCS#12 container " << GetContainerName() << ": no PKCS#12 file that can be read";
    return SAR_INDATAERR;
  }
  Install(contents);
  // Wipe runs only after Install has taken what it needs from contents.
  contents.Wipe();
  return SAR_OK;
}

void CObjectContainerMass3::Install(alg::Pkcs12Contents& contents) {
  // Close comes first, so what was loaded before goes even when the new key cannot be used.
  Close();
  CApplicationBase* app = m_pAppMass3;
  using Key = alg::Pkcs12Contents::Key;
  if (contents.key == Key::kRsa) {
    Struct_RSAPUBLICKEYBLOB blob{};
    blob.AlgID = SGD_RSA;
    // BitLen comes from RsaSize of the modulus. If the modulus or exponent does not fit its field,
    // no key object is made and m_type stays 0, but the certificates still load.
    blob.BitLen = static_cast<ULONG>(alg::RsaSize(contents.rsa.n) * 8);
    if (RightAlign(contents.rsa.n, blob.Modulus, sizeof blob.Modulus) &&
        RightAlign(contents.rsa.e, blob.PublicExponent, sizeof blob.PublicExponent)) {
      auto* pub = new CObjectKeyPubRSAMass3(app);
      pub->AddRef();
      pub->Import(&blob);
      SetSlot(kPub, pub);
      auto* prv = new CObjectKeyPrvRSAMass3(app, contents.rsa);
      prv->AddRef();
      SetSlot(kPrv, prv);
      m_type = 1;
    } else {
      QK_INFO << "PKCS#12 container " << GetContainerName() << ": an RSA key larger than 2048 bits";
    }
  } else if (contents.key == Key::kSm2) {
    Struct_ECCPUBLICKEYBLOB blob{};
    blob.BitLen = 256;
    // sm2_xy holds X in its first 32 bytes and Y in the next 32; each is right-aligned in the
    // blob's field.
    std::memcpy(blob.XCoordinate + kEccField - 32, contents.sm2_xy.data(), 32);
    std::memcpy(blob.YCoordinate + kEccField - 32, contents.sm2_xy.data() + 32, 32);
    auto* pub = new CObjectKeyPubECCMass3(app);
    pub->AddRef();
    pub->Import(&blob);
    SetSlot(kPub, pub);
    auto* prv = new CObjectKeyPrvECCMass3(app, contents.sm2_d);
    prv->AddRef();
    SetSlot(kPrv, prv);
    m_type = 2;
  }
  // The certificate of the key; a file without a key shows its first certificate in its place.
  auto put = [&](Slot slot, const alg::Bytes& der) {
    auto* cert = new CObjectCertificateMass3(app);
    cert->AddRef();
    cert->GetAttrList()->SetAttributeBYTE(CKA_VALUE, der);
    SetSlot(slot, cert);
  };
  // Example: no key and others {A, B} puts A in the signature slot and B in the CA slot. A key
  // with cert C and others {A, B} puts C and A there, and B is not shown.
  size_t next = 0;
  if (!contents.cert.empty())
    put(kCertSign, contents.cert);
  else if (contents.key == Key::kNone && !contents.others.empty())
    put(kCertSign, contents.others[next++]);
  if (next < contents.others.size()) put(kCertCa, contents.others[next]);
  // This is set even when no key object was made.
  m_unlocked = true;
}
