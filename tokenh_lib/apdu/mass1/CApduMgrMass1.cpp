#include "CApduMgrMass1.h"

#include <cstring>

#include "ApduContext.h"
#include "ApduExchange.h"
#include "CHelpUtil.h"
#include "SkfGuard.h"
#include "skf.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool CApduMgrMass1::Hex2HexAsc(const unsigned char* in, unsigned int len, char* out,
                               unsigned int outSize) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (out == nullptr || (in == nullptr && len != 0)) return false;
  if (static_cast<unsigned long long>(len) * 2 + 1 > outSize) return false;
  for (unsigned int i = 0; i < len; ++i) {
    out[2 * i] = kDigits[in[i] >> 4];
    out[2 * i + 1] = kDigits[in[i] & 0x0F];
  }
  out[2 * static_cast<size_t>(len)] = '\0';
  return true;
}

bool CApduMgrMass1::HexAsc2Hex(const char* text, unsigned char* out, unsigned int outSize,
                               unsigned int* outLen) {
  if (text == nullptr || out == nullptr || outLen == nullptr) return false;
  const size_t n = std::strlen(text);
  if (n % 2 != 0 || n / 2 > outSize) return false;
  for (size_t i = 0; i < n; i += 2) {
    const int hi = HexValue(text[i]);
    const int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i / 2] = static_cast<unsigned char>(hi << 4 | lo);
  }
  *outLen = static_cast<unsigned int>(n / 2);
  return true;
}

void CApduMgrMass1::TrimSpace(char* text) {
  if (text == nullptr) return;
  char* to = text;
  for (const char* from = text; *from != '\0'; ++from) {
    if (!IsBlank(*from)) *to++ = *from;
  }
  *to = '\0';
}

unsigned int CApduMgrMass1::APDU_Send(ApduContext* ctx, const char* text, unsigned char* resp,
                                      unsigned int* respLen) {
  if (ctx == nullptr || text == nullptr || respLen == nullptr) return SAR_INVALIDPARAMERR;
  // The text and its terminator must fit the 512-character buffer: 255 command bytes.
  if (std::strlen(text) >= kBufferSize) return SAR_INVALIDPARAMERR;
  unsigned char command[kBufferSize];
  unsigned int len = 0;
  if (!HexAsc2Hex(text, command, sizeof command, &len)) return SAR_INVALIDPARAMERR;

  auto exchange = [ctx](const unsigned char* c, unsigned int n, unsigned char* r,
                        unsigned int* rn) {
    unsigned int sent = n;
    return ctx->transmit(c, &sent, r, rn);
  };

  if (std::strncmp(text, "00000000", 8) == 0) {
    // No status processing: the whole response is the reply.
    unsigned char response[kBufferSize];
    unsigned int got = sizeof response;
    unsigned int rc = exchange(command, len, response, &got);
    if (rc != 0) return rc;
    if (got > sizeof response) return SAR_FAIL;
    return qk::SkfCopyOut(response, got, resp, respLen);
  }

  std::vector<unsigned char> data;
  unsigned int sw = 0;
  unsigned int rc = apdu::SendWithContinuations(exchange, command, len, kBufferSize, data, &sw);
  if (rc != 0) return rc;
  rc = CHelpUtil::CMDToSAR(sw);
  if (rc != 0) return rc;
  return qk::SkfCopyOut(data.data(), data.size(), resp, respLen);
}

unsigned int CApduMgrMass1::TK_DevApdu(ApduContext* ctx, const char* text, unsigned char* resp,
                                       unsigned int* respLen) {
  if (ctx == nullptr || text == nullptr || respLen == nullptr) return SAR_INVALIDPARAMERR;
  char buffer[kBufferSize];
  if (std::strlen(text) >= sizeof buffer) return SAR_INVALIDPARAMERR;
  std::strcpy(buffer, text);
  TrimSpace(buffer);
  return APDU_Send(ctx, buffer, resp, respLen);
}

unsigned int CApduMgrMass1::Transmit(ApduContext* ctx, const unsigned char* cmd, unsigned int len,
                                     unsigned char* resp, unsigned int* respLen) {
  if (ctx == nullptr) return SAR_INVALIDPARAMERR;
  char text[kBufferSize];
  if (!Hex2HexAsc(cmd, len, text, sizeof text)) return SAR_INVALIDPARAMERR;
  return TK_DevApdu(ctx, text, resp, respLen);
}

unsigned int CApduMgrMass1::Transmit_Apdu(ApduContext* ctx, const std::vector<unsigned char>& cmd) {
  std::vector<unsigned char> dropped;
  return Transmit_Apdu(ctx, cmd, dropped);
}

unsigned int CApduMgrMass1::Transmit_Apdu(ApduContext* ctx, const std::vector<unsigned char>& cmd,
                                          std::vector<unsigned char>& resp) {
  if (cmd.size() >= kBufferSize) return SAR_INVALIDPARAMERR;
  unsigned char reply[kBufferSize];
  unsigned int size = sizeof reply;
  unsigned int rc = Transmit(ctx, cmd.data(), static_cast<unsigned int>(cmd.size()), reply, &size);
  if (rc != 0) return rc;
  resp.insert(resp.end(), reply, reply + size);
  return SAR_OK;
}
