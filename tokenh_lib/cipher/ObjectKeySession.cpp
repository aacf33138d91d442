/*
 * Session keys: ObjectKeySessionBase records the device and its handle and forwards cipher calls
 * to a behaviour object. ObjectKeySessionBase1 pairs the session with a symmetric key object and a
 * software MAC factory, and BehavorSessionKey maps the low byte of the algorithm id to ECB, CBC,
 * CFB or OFB and calls that mode's routine on the key. The family-2 sessions keep the key on the
 * device: init and data calls become device commands through CApduMgrMass2, data is split into
 * chunks that fit the device buffer, and FinalDestruct asks the device to drop the imported key.
 * CMgrCipher calls all of these with the device lock held.
 */
#include "ObjectKeySession.h"

#include <algorithm>

#include "CApduMgrMass2.h"
#include "CUKeyBase.h"
#include "CUKeyMass2.h"
#include "Pkcs_UserMutex.h"

// ---- ObjectKeySessionBase

ObjectKeySessionBase::ObjectKeySessionBase(CUKeyBase* ukey)
    : m_pUKey(ukey), m_devHandle(ukey != nullptr ? ukey->GetSafeHandle() : 0) {}

// With no behaviour set, this throws a C string rather than returning an SKF result; CMgrCipher's
// guard still releases the device lock on the way out.
IBehavorSessionKey& ObjectKeySessionBase::Behavor() const {
  if (!m_pBehavor) throw "not implement";
  return *m_pBehavor;
}

ObjectKeySessionBase1::ObjectKeySessionBase1(CUKeyBase* ukey, unsigned int algId,
                                             std::unique_ptr<ObjectKeySymmBase> key)
    : ObjectKeySessionBase(ukey), m_algId(algId), m_pKeySymm(std::move(key)) {
  // The key object pointer refers into m_pKeySymm, which the session owns, so it lives as long as
  // the session.
  SetKeyObject(m_pKeySymm.get());
  SetBehavor(std::make_unique<BehavorSessionKey>(this));
  // This is the default MAC factory; the family-2 constructor replaces it.
  SetMacFactory(std::make_unique<FactoryMacSoft>());
}

// ---- BehavorSessionKey

BehavorSessionKey::Mode BehavorSessionKey::GetMode() const {
  // The low byte selects the mode, and 0x02 and 0x10 both mean CBC: algId 0x00000402 gives kCBC.
  // Any other value gives kNone, and every init and data call then returns SAR_NOTSUPPORTYETERR.
  switch (m_pKey->GetAlgId() & 0xFF) {
    case 0x01: return Mode::kECB;
    case 0x02:
    case 0x10: return Mode::kCBC;
    case 0x04: return Mode::kCFB;
    case 0x08: return Mode::kOFB;
    default: return Mode::kNone;
  }
}

unsigned int BehavorSessionKey::EncryptInit(const Struct_BLOCKCIPHERPARAM& p) {
  // The parameter is stored before the mode is checked, so even an unsupported mode replaces it;
  // family 2's SendInit reads it back through GetParam.
  m_pKey->SetParam(p);
  switch (GetMode()) {
    case Mode::kECB: return m_pKey->ECB_EncryptInit(p.PaddingType);
    case Mode::kCBC: return m_pKey->CBC_EncryptInit(p.IV, p.IVLen, p.PaddingType);
    case Mode::kCFB: return m_pKey->CFB_EncryptInit(p.IV, p.IVLen, p.FeedBitLen, p.PaddingType);
    case Mode::kOFB: return m_pKey->OFB_EncryptInit(p.IV, p.IVLen, p.FeedBitLen, p.PaddingType);
    default: return SAR_NOTSUPPORTYETERR;
  }
}

unsigned int BehavorSessionKey::DecryptInit(const Struct_BLOCKCIPHERPARAM& p) {
  m_pKey->SetParam(p);
  switch (GetMode()) {
    case Mode::kECB: return m_pKey->ECB_DecryptInit(p.PaddingType);
    case Mode::kCBC: return m_pKey->CBC_DecryptInit(p.IV, p.IVLen, p.PaddingType);
    case Mode::kCFB: return m_pKey->CFB_DecryptInit(p.IV, p.IVLen, p.FeedBitLen, p.PaddingType);
    case Mode::kOFB: return m_pKey->OFB_DecryptInit(p.IV, p.IVLen, p.FeedBitLen, p.PaddingType);
    default: return SAR_NOTSUPPORTYETERR;
  }
}

// The data operations dispatch the same way in both directions.
#define QK_SESSION_DATA(Op)                                                                          \
  unsigned int BehavorSessionKey::Op(const unsigned char* in, unsigned int n, unsigned char* out,   \
                                     unsigned int* len) {                                           \
    switch (GetMode()) {                                                                             \
      case Mode::kECB: return m_pKey->ECB_##Op(in, n, out, len);                                     \
      case Mode::kCBC: return m_pKey->CBC_##Op(in, n, out, len);                                     \
      case Mode::kCFB: return m_pKey->CFB_##Op(in, n, out, len);                                     \
      case Mode::kOFB: return m_pKey->OFB_##Op(in, n, out, len);                                     \
      default: return SAR_NOTSUPPORTYETERR;                                                          \
    }                                                                                                \
  }
// Each expansion defines one data method dispatching on GetMode to the matching mode routine of
// the key, for example ECB_Encrypt or CBC_DecryptUpdate.
QK_SESSION_DATA(Encrypt)
QK_SESSION_DATA(EncryptUpdate)
QK_SESSION_DATA(Decrypt)
QK_SESSION_DATA(DecryptUpdate)
#undef QK_SESSION_DATA

#define QK_SESSION_FINAL(Op)                                                                      \
  unsigned int BehavorSessionKey::Op(unsigned char* out, unsigned int* len) {                     \
    switch (GetMode()) {                                                                          \
      case Mode::kECB: return m_pKey->ECB_##Op(out, len);                                         \
      case Mode::kCBC: return m_pKey->CBC_##Op(out, len);                                         \
      case Mode::kCFB: return m_pKey->CFB_##Op(out, len);                                         \
      case Mode::kOFB: return m_pKey->OFB_##Op(out, len);                                         \
      default: return SAR_NOTSUPPORTYETERR;                                                       \
    }                                                                                             \
  }
QK_SESSION_FINAL(EncryptFinal)
QK_SESSION_FINAL(DecryptFinal)
#undef QK_SESSION_FINAL

// ---- Family 2

ObjectKeySessionMass2::ObjectKeySessionMass2(CUKeyMass2* ukey, unsigned int algId, unsigned short app,
                                             unsigned short con)
    : ObjectKeySessionBase1(ukey, algId, std::make_unique<ObjectKeySymmMass2_SMS4>()), m_app(app), m_con(con) {
  // Replaces the software MAC factory installed by the ObjectKeySessionBase1 constructor.
  SetMacFactory(std::make_unique<FactoryMacMass2>());
}

// Made on a family-2 device (the constructor takes nothing else).
CUKeyMass2* ObjectKeySessionMass2::GetUKeyMass2() const { return static_cast<CUKeyMass2*>(GetUKey()); }

// The device receives the application and container numbers, the imported key's index, algId and
// the parameter stored by the last Init.
unsigned int ObjectKeySessionMass2::SendInit(bool encrypt) {
  CApduMgrMass2 apdu(GetUKeyMass2());
  const Struct_BLOCKCIPHERPARAM& p = GetParam();
  return encrypt ? apdu.EncryptInit(m_app, m_con, GetKeyIndex(), GetAlgId(), &p)
                 : apdu.DecryptInit(m_app, m_con, GetKeyIndex(), GetAlgId(), &p);
}

unsigned int ObjectKeySessionMass2::CBC_EncryptInit(const unsigned char* iv, unsigned int ivLen,
                                                    unsigned int padding) {
  // The local direction state is set up first, then the device is initialised with the same
  // parameter.
  InitDirection(true, iv, ivLen, padding);
  return SendInit(true);
}

unsigned int ObjectKeySessionMass2::CBC_DecryptInit(const unsigned char* iv, unsigned int ivLen,
                                                    unsigned int padding) {
  InitDirection(false, iv, ivLen, padding);
  return SendInit(false);
}

unsigned int ObjectKeySessionMass2::ECB_EncryptInit(unsigned int padding) {
  // The device is told only when the local ECB init succeeded; otherwise the local result is
  // returned.
  const unsigned int r = CCipherECB::ECB_EncryptInit(padding);
  return r != SAR_OK ? r : SendInit(true);
}

unsigned int ObjectKeySessionMass2::ECB_DecryptInit(unsigned int padding) {
  const unsigned int r = CCipherECB::ECB_DecryptInit(padding);
  return r != SAR_OK ? r : SendInit(false);
}

// Largest multiple of the block length that fits in MaxBufferSize minus 16, and never less than
// one block. Example: block 16, MaxBufferSize 1024 gives 1008/16*16 = 1008; MaxBufferSize 10 gives
// 0, raised to 16.
size_t ObjectKeySessionMass2::ChunkLen() {
  const unsigned int block = GetBlockLen();
  const unsigned int most = GetUKeyMass2()->GetDevInfo().MaxBufferSize;
  return std::max<size_t>(block, most > 16 ? (most - 16) / block * block : 0);
}

unsigned int ObjectKeySessionMass2::Run(bool encrypt, const CipherBytes& in, CipherBytes& out) {
  // Empty input succeeds without sending anything to the device.
  if (in.empty()) return SAR_OK;
  const size_t chunk = ChunkLen();
  CApduMgrMass2 apdu(GetUKeyMass2());
  CipherBytes result;
  for (size_t at = 0; at < in.size(); at += chunk) {
    // Every chunk has full size except possibly the last: 2500 bytes with chunk 1008 go as 1008,
    // 1008 and 484.
    const size_t n = std::min(chunk, in.size() - at);
    CipherBytes piece;
    const unsigned int r = encrypt
                               ? apdu.Encrypt(m_app, m_con, GetKeyIndex(), in.data() + at, static_cast<unsigned int>(n), piece)
                               : apdu.Decrypt(m_app, m_con, GetKeyIndex(), in.data() + at, static_cast<unsigned int>(n), piece);
    if (r != SAR_OK) return r;
    // A reply of a different length than the chunk sent counts as failure.
    if (piece.size() != n) return SAR_FAIL;
    result.insert(result.end(), piece.begin(), piece.end());
  }
  // Results gather in a local buffer and reach out only after every chunk succeeded, so a failure
  // leaves out unchanged.
  out.insert(out.end(), result.begin(), result.end());
  return SAR_OK;
}

ObjectKeySessionMass2_::ObjectKeySessionMass2_(CUKeyMass2* ukey, unsigned int algId, unsigned short index,
                                               unsigned short app, unsigned short con)
    : ObjectKeySessionMass2(ukey, algId, app, con), m_index(index) {}

void ObjectKeySessionMass2_::FinalDestruct() {
  // The key forgets the session key, while the device is still there to ask.
  CObjectHold device = CBaseObject::HoldInstanceByHandle(GetUKeyHandle());
  // The device command is sent only when the saved handle still names this same device and its
  // lock is obtained; otherwise it is skipped, and the base destruction runs in either case.
  if (device && device.get() == GetUKey() && GetUKey()->lock(kUserMutexWaitForever) == 0) {
    CApduMgrMass2(GetUKeyMass2()).DestroySessionKey(m_index);
    GetUKey()->unlock();
  }
  ObjectKeySessionMass2::FinalDestruct();
}
