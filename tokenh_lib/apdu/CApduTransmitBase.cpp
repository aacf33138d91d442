/*
 * Turns one command APDU into response data and a result code: Send hands the command to
 * apdu::SendWithContinuations, with the device's PerformTransmit as the raw exchange, and
 * MapStatus converts the last status word. APDU_Send copies the data into a caller buffer,
 * Transmit_Apdu appends it to a vector, and Transmit skips all status handling. SetUKeyBase must
 * be called first; until then the exchanges return SAR_FAIL once their argument checks pass.
 */
#include "CApduTransmitBase.h"

#include "ApduExchange.h"
#include "CHelpUtil.h"
#include "CUKeyBase.h"
#include "SkfGuard.h"
#include "skf.h"

namespace {

// Caps the command length and the response data size in Transmit_Apdu, and is the buffer size
// given to the continuation helper.
constexpr size_t kBufferSize = 65536;

}  // namespace

CUKeyBase* CApduTransmitBase::GetUKeyBase() { return m_pUKey; }

void CApduTransmitBase::SetUKeyBase(CUKeyBase* ukey) { m_pUKey = ukey; }

unsigned int CApduTransmitBase::Send(const unsigned char* cmd, unsigned int len,
                                     std::vector<unsigned char>& data) {
  if (m_pUKey == nullptr) return SAR_FAIL;
  CUKeyBase* ukey = m_pUKey;
  unsigned int sw = 0;
  unsigned int rc = apdu::SendWithContinuations(
      [ukey](const unsigned char* c, unsigned int n, unsigned char* r, unsigned int* rn) {
        return ukey->PerformTransmit(c, n, r, rn);
      },
      cmd, len, kBufferSize, data, &sw);
  // A transport failure is returned as it is; the status word is mapped only when the exchange
  // itself succeeded.
  if (rc != 0) return rc;
  return MapStatus(sw);
}

unsigned int CApduTransmitBase::APDU_Send(const unsigned char* cmd, unsigned int len,
                                          unsigned char* resp, unsigned int* respLen) {
  if (respLen == nullptr) return SAR_INVALIDPARAMERR;
  std::vector<unsigned char> data;
  unsigned int rc = Send(cmd, len, data);
  if (rc != 0) return rc;
  return qk::SkfCopyOut(data.data(), data.size(), resp, respLen);
}

unsigned int CApduTransmitBase::MapStatus(unsigned int sw) { return CHelpUtil::CMDToSAR(sw); }

unsigned int CApduTransmitBase::Transmit(const unsigned char* cmd, unsigned int len,
                                         unsigned char* resp, unsigned int* respLen) {
  if (m_pUKey == nullptr) return SAR_FAIL;
  return m_pUKey->PerformTransmit(cmd, len, resp, respLen);
}

unsigned int CApduTransmitBase::Transmit_Apdu(const std::vector<unsigned char>& cmd) {
  std::vector<unsigned char> dropped;
  return Transmit_Apdu(cmd, dropped);
}

unsigned int CApduTransmitBase::Transmit_Apdu(const std::vector<unsigned char>& cmd,
                                              std::vector<unsigned char>& resp) {
  if (cmd.size() > kBufferSize) return SAR_INVALIDPARAMERR;
  std::vector<unsigned char> data;
  unsigned int rc = Send(cmd.data(), static_cast<unsigned int>(cmd.size()), data);
  if (rc != 0) return rc;
  // The reply buffer of this call holds 65536 bytes.
  if (data.size() > kBufferSize) return SAR_BUFFER_TOO_SMALL;
  // Appends rather than replaces, so a caller reusing a vector must clear it first.
  resp.insert(resp.end(), data.begin(), data.end());
  return SAR_OK;
}
