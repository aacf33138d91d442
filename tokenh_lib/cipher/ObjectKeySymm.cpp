/*
 * Implements the key objects behind session keys. The base collects key bytes through SetKey,
 * checks their count in KeySetup and wipes them on destruction. The family-0 object hands each
 * block, with a scratch copy of the key, to the device's one-block ECB command.
 */
#include "ObjectKeySymm.h"

#include <algorithm>

#include "CMgrDevice.h"
#include "CUKeyBase.h"
#include "skf.h"

ObjectKeySymmBase::~ObjectKeySymmBase() { std::fill(m_key.begin(), m_key.end(), 0); }

unsigned int ObjectKeySymmBase::KeySetup() {
  // Exact count only: 16 stored bytes pass, while 15 or 32 give SAR_INDATALENERR.
  return m_key.size() == GetKeySize() ? SAR_OK : SAR_INDATALENERR;
}

void ObjectKeySymmBase::SetKey(const unsigned char* key, unsigned int len) {
  // Bytes accumulate, so two 8-byte calls make a 16-byte key; a null key adds nothing.
  if (key != nullptr) m_key.insert(m_key.end(), key, key + len);
}

ObjectKeySymmApdu::ObjectKeySymmApdu(CUKeyBase* ukey, unsigned int algId) : m_pUKey(ukey), m_algId(algId) {}

unsigned int ObjectKeySymmApdu::Block(bool encrypt, const unsigned char* in, std::vector<unsigned char>& out) {
  if (Key().size() < GetKeySize()) return SAR_INDATALENERR;
  std::vector<unsigned char> key(Key());
  unsigned char result[16];
  const unsigned int r = CMgrDevice::SymmECB(m_pUKey->GetHandle(), m_algId, encrypt, key.data(),
                                             const_cast<unsigned char*>(in), result);
  std::fill(key.begin(), key.end(), 0);
  // out grows only on success.
  if (r == SAR_OK) out.insert(out.end(), result, result + GetBlockLen());
  return r;
}

unsigned int ObjectKeySymmApdu::EncryptECB(const unsigned char* in, std::vector<unsigned char>& out) {
  return Block(true, in, out);
}

unsigned int ObjectKeySymmApdu::DecryptECB(const unsigned char* in, std::vector<unsigned char>& out) {
  return Block(false, in, out);
}

unsigned int ObjectKeySymmMass2_SMS4::EncryptECB(const unsigned char*, std::vector<unsigned char>&) {
  throw "The method or operation is not implemented.";
}

unsigned int ObjectKeySymmMass2_SMS4::DecryptECB(const unsigned char*, std::vector<unsigned char>&) {
  throw "The method or operation is not implemented.";
}
