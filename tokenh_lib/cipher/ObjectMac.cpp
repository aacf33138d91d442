/*
 * Implements the MAC objects and their two ways of running the CBC chain. MacInit starts the
 * chain, either through the session key's CBC encryption or, on family 2, through the key's
 * MacInit command, and then clears the buffers. MacDoUpdate and MacDo pass data to Feed, which
 * runs whole blocks through RunBlocks and keeps the remainder pending, and Finish copies out the
 * last cipher block. m_active gates every data call and drops when a MAC is finished or a run
 * fails. The factories check the key's type and pair it with the matching behaviour.
 */
#include "ObjectMac.h"

#include <algorithm>

#include "CApduMgrMass2.h"
#include "ObjectKeySession.h"
#include "SkfGuard.h"

// ---- ObjectMacBase

ObjectMacBase::ObjectMacBase(ObjectKeySessionBase* key, std::unique_ptr<IBehavorMac> behavor)
    : m_pKey(key), m_pBehavor(std::move(behavor)) {
  // Balanced by the Release in FinalDestruct, so the key stays alive as long as the MAC does.
  m_pKey->AddRef();
}

void ObjectMacBase::FinalDestruct() {
  // The last reference on the key may end it (family 2: the key then forgets it).
  m_pKey->Release();
  CBaseObject::FinalDestruct();
}

// ---- BehavorMac

unsigned int BehavorMac::MacInit(const Struct_BLOCKCIPHERPARAM& param) {
  // Cleared first, so a refused or failed init leaves the MAC unusable until the next successful
  // one.
  m_active = false;
  if ((m_pKey->GetAlgId() & 0x01) != 0) return SAR_KEYUSAGEERR;  // ECB has no chain to take a MAC from
  if (param.PaddingType != 0) return SAR_INVALIDPARAMERR;
  const unsigned int r = Start(param);
  if (r != SAR_OK) return r;
  m_pending.clear();
  m_last.clear();
  m_active = true;
  return SAR_OK;
}

unsigned int BehavorMac::Start(const Struct_BLOCKCIPHERPARAM& param) {
  m_pKey->SetParam(param);
  return m_pKey->CBC_EncryptInit(param.IV, param.IVLen, 0);
}

unsigned int BehavorMac::RunBlocks(const CipherBytes& blocks, CipherBytes& last) {
  CipherBytes out;
  const unsigned int r = m_pKey->CBC_Encrypt_Multi(blocks, out);
  if (r != SAR_OK) return r;
  const size_t block = m_pKey->GetBlockLen();
  // Without padding the cipher text has the input's length: 48 bytes in give 48 out, and bytes 32
  // to 47 become the last block.
  if (out.size() != blocks.size() || out.size() < block) return SAR_FAIL;
  last.assign(out.end() - static_cast<long>(block), out.end());
  return SAR_OK;
}

unsigned int BehavorMac::Feed(const unsigned char* in, unsigned int n) {
  const size_t block = m_pKey->GetBlockLen();
  if (block == 0) return SAR_FAIL;
  CipherBytes all(m_pending);
  all.insert(all.end(), in, in + n);
  // With 10 bytes pending, 40 new bytes and a 16-byte block, all holds 50 bytes, 48 are run and 2
  // stay pending.
  const size_t whole = all.size() / block * block;
  if (whole != 0) {
    CipherBytes run(all.begin(), all.begin() + static_cast<long>(whole)), last;
    const unsigned int r = RunBlocks(run, last);
    if (r != SAR_OK) {
      m_active = false;  // where the chain stands is no longer known
      return r;
    }
    m_last = std::move(last);
  }
  m_pending.assign(all.begin() + static_cast<long>(whole), all.end());
  return SAR_OK;
}

unsigned int BehavorMac::Finish(unsigned char* out, unsigned int* len) {
  const unsigned int r = qk::SkfCopyOut(m_last.data(), m_last.size(), out, len);
  // A size query (out null) keeps the MAC going, so the caller can ask again with a buffer.
  if (r == SAR_OK && out != nullptr) m_active = false;
  return r;
}

unsigned int BehavorMac::MacDoUpdate(const unsigned char* in, unsigned int n) {
  if (in == nullptr) return SAR_INVALIDPARAMERR;
  if (n == 0) return SAR_INDATALENERR;
  if (!m_active) return SAR_FAIL;
  return Feed(in, n);
}

unsigned int BehavorMac::MacDoFinal(unsigned char* out, unsigned int* len) {
  if (len == nullptr) return SAR_INVALIDPARAMERR;
  if (!m_active) return SAR_FAIL;
  // Needs block-aligned data and at least one block run since MacInit.
  if (!m_pending.empty() || m_last.empty()) return SAR_INDATALENERR;
  return Finish(out, len);
}

unsigned int BehavorMac::MacDo(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len) {
  if (in == nullptr || len == nullptr) return SAR_INVALIDPARAMERR;
  if (n == 0) return SAR_INDATALENERR;
  if (!m_active) return SAR_FAIL;
  const unsigned int block = m_pKey->GetBlockLen();
  if (block == 0 || (m_pending.size() + n) % block != 0) return SAR_INDATALENERR;
  unsigned int r = SAR_OK;
  // Size queries return before Feed, so they consume nothing.
  if (qk::SkfSizeOnly(block, out, len, &r)) return r;
  if ((r = Feed(in, n)) != SAR_OK) return r;
  return Finish(out, len);
}

// ---- BehavorMacMass2

BehavorMacMass2::BehavorMacMass2(ObjectKeySessionMass2* key) : BehavorMac(key), m_pMass2(key) {}

unsigned int BehavorMacMass2::Start(const Struct_BLOCKCIPHERPARAM& param) {
  ObjectKeySessionMass2* k = m_pMass2;
  return CApduMgrMass2(k->GetUKeyMass2()).MacInit(k->GetAppId(), k->GetConId(), k->GetKeyIndex(), k->GetAlgId(),
                                                  &param);
}

unsigned int BehavorMacMass2::RunBlocks(const CipherBytes& blocks, CipherBytes& last) {
  ObjectKeySessionMass2* k = m_pMass2;
  // Each Mac command takes whole blocks, carries the chain on and answers its last block.
  const size_t chunk = k->ChunkLen();
  const size_t block = k->GetBlockLen();
  CApduMgrMass2 apdu(k->GetUKeyMass2());
  CipherBytes answer;
  // With a chunk of 224 bytes and 480 bytes of blocks, three commands carry 224, 224 and 32 bytes;
  // the key carries the chain across them and only the final answer is kept.
  for (size_t at = 0; at < blocks.size(); at += chunk) {
    const size_t n = std::min(chunk, blocks.size() - at);
    answer.clear();
    const unsigned int r = apdu.Mac(k->GetAppId(), k->GetConId(), k->GetKeyIndex(), blocks.data() + at,
                                    static_cast<unsigned int>(n), answer);
    if (r != SAR_OK) return r;
    if (answer.size() != block) return SAR_FAIL;
  }
  last = std::move(answer);
  return SAR_OK;
}

// ---- Factories

ObjectMacBase* FactoryMacSoft::Create(ObjectKeySessionBase* key) const {
  auto* k = dynamic_cast<ObjectKeySessionBase1*>(key);
  return k != nullptr ? new ObjectMacBase(key, std::make_unique<BehavorMac>(k)) : nullptr;
}

ObjectMacBase* FactoryMacMass2::Create(ObjectKeySessionBase* key) const {
  auto* k = dynamic_cast<ObjectKeySessionMass2*>(key);
  return k != nullptr ? new ObjectMacBase(key, std::make_unique<BehavorMacMass2>(k)) : nullptr;
}
