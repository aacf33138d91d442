/*
 * Implements the family-1 command layer. A byte command becomes upper-case hex text, blanks are
 * removed, the text is parsed back to bytes and sent through the context's transmit, and the
 * status word is mapped to a SAR code. On top of this sit the file commands: select, read and
 * update split into pieces with offset or short-file-ID addressing, create and delete. Next come
 * the security commands: external authentication, challenges, and key writing either in clear or
 * encrypted and MACed under a fixed transport key. The file also holds DES and MAC helpers for
 * bytes and hex text, and status queries. Every command shares the kBufferSize limit, and secret
 * buffers go through mass1::Wipe.
 */
#include "CApduMgrMass1.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ApduContext.h"
#include "Mass1Apdu.h"
#include "qk_crypto.h"
#include "ApduExchange.h"
#include "CHelpUtil.h"
#include "SkfGuard.h"
#include "skf.h"

namespace {

// Returns -1 for any character that is not a hex digit, which makes both hex parsers reject the
// whole text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// These four are the only characters TrimSpace removes.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool CApduMgrMass1::Hex2HexAsc(const unsigned char* in, unsigned int len, char* out,
                               unsigned int outSize) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (out == nullptr || (in == nullptr && len != 0)) return false;
  // out needs 2*len+1 bytes, so 3 bytes need 7. The product is widened to 64 bits so a huge len
  // cannot wrap around and pass the check. len 0 with a null in gives "".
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
  // On a bad digit, out may already hold the earlier bytes, but *outLen is left unchanged.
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

// Removes blanks anywhere in the text, in place, not only at the ends: "00 A4 00 00" becomes
// "00A40000".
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
  // The parsed command is passed as bytes, and the reply is copied out by qk::SkfCopyOut into resp
  // and respLen.
  if (!HexAsc2Hex(text, command, sizeof command, &len)) return SAR_INVALIDPARAMERR;

  auto exchange = [ctx](const unsigned char* c, unsigned int n, unsigned char* r,
                        unsigned int* rn) {
    // transmit takes the length by pointer, so a copy is passed and n stays unchanged.
    unsigned int sent = n;
    return ctx->transmit(c, &sent, r, rn);
  };

  // Texts that begin with eight zero digits take this raw path, and the reply comes back with its
  // status bytes. Reset relies on this and checks the status word itself.
  if (std::strncmp(text, "00000000", 8) == 0) {
    // No status processing: the whole response is the reply.
    unsigned char response[kBufferSize];
    unsigned int got = sizeof response;
    unsigned int rc = exchange(command, len, response, &got);
    if (rc != 0) return rc;
    // Refuses a transport that reports more bytes than the buffer holds.
    if (got > sizeof response) return SAR_FAIL;
    return qk::SkfCopyOut(response, got, resp, respLen);
  }

  std::vector<unsigned char> data;
  unsigned int sw = 0;
  // Every other command goes through apdu::SendWithContinuations, which fills data and the status
  // word. Data reaches the caller only when CMDToSAR maps that status to 0.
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
  // A local copy is needed because TrimSpace writes in place and text is const.
  std::strcpy(buffer, text);
  TrimSpace(buffer);
  return APDU_Send(ctx, buffer, resp, respLen);
}

unsigned int CApduMgrMass1::Transmit(ApduContext* ctx, const unsigned char* cmd, unsigned int len,
                                     unsigned char* resp, unsigned int* respLen) {
  if (ctx == nullptr) return SAR_INVALIDPARAMERR;
  char text[kBufferSize];
  // The hex text must fit kBufferSize with its terminator, so a command is at most
  // (kBufferSize-1)/2 bytes; with 512 that is 255 bytes.
  if (!Hex2HexAsc(cmd, len, text, sizeof text)) return SAR_INVALIDPARAMERR;
  return TK_DevApdu(ctx, text, resp, respLen);
}

unsigned int CApduMgrMass1::Transmit_Apdu(ApduContext* ctx, const std::vector<unsigned char>& cmd) {
  std::vector<unsigned char> dropped;
  // The same exchange as below, with the response dropped.
  return Transmit_Apdu(ctx, cmd, dropped);
}

unsigned int CApduMgrMass1::Transmit_Apdu(ApduContext* ctx, const std::vector<unsigned char>& cmd,
                                          std::vector<unsigned char>& resp) {
  if (cmd.size() >= kBufferSize) return SAR_INVALIDPARAMERR;
  unsigned char reply[kBufferSize];
  unsigned int size = sizeof reply;
  unsigned int rc = Transmit(ctx, cmd.data(), static_cast<unsigned int>(cmd.size()), reply, &size);
  if (rc != 0) return rc;
  // Appends rather than replaces, so callers such as ReadPieces collect successive replies in one
  // vector.
  resp.insert(resp.end(), reply, reply + size);
  return SAR_OK;
}

// ---- text helpers -------------------------------------------------------------------------

namespace mass1 {

// Upper-case hex with no separators or terminator, the same form that Hex2HexAsc writes.
std::string HexText(const unsigned char* data, size_t len) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    s.push_back(kDigits[data[i] >> 4]);
    s.push_back(kDigits[data[i] & 0x0F]);
  }
  return s;
}

bool FromHex(const std::string& text, std::vector<unsigned char>& out) {
  if (text.size() % 2 != 0) return false;
  std::vector<unsigned char> v(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexValue(text[i]);
    const int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    v[i / 2] = static_cast<unsigned char>(hi << 4 | lo);
  }
  // out changes only on success. After the swap, v holds the old contents of out, and those are
  // wiped.
  out.swap(v);
  Wipe(v);
  return true;
}

void Wipe(std::string& s) {
  // The writes go through a volatile pointer so the zeroing is not optimised away before clear.
  volatile char* p = s.empty() ? nullptr : &s[0];
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

void Wipe(std::vector<unsigned char>& v) {
  volatile unsigned char* p = v.data();
  for (size_t i = 0; i < v.size(); ++i) p[i] = 0;
  v.clear();
}

unsigned int SendText(ApduContext* ctx, const std::string& text, Bytes* out) {
  unsigned char reply[CApduMgrMass1::kBufferSize];
  unsigned int size = sizeof reply;
  // out is optional. The reply buffer is zeroed after the copy whether or not the send succeeded.
  unsigned int rc = CApduMgrMass1::TK_DevApdu(ctx, text.c_str(), reply, &size);
  if (rc == 0 && out != nullptr) out->insert(out->end(), reply, reply + size);
  volatile unsigned char* p = reply;
  for (unsigned int i = 0; i < size && i < sizeof reply; ++i) p[i] = 0;
  return rc;
}

}  // namespace mass1

using mass1::Bytes;
using mass1::Cmd;
using mass1::Hi;
using mass1::Lo;

namespace {

// Security states of GET STATUS that give a device right.
constexpr unsigned char kUserState = 0x22;
constexpr unsigned char kAdminState = 0x33;

// Reads n bytes of the current EF from offset in pieces; p1 (when >= 0) is the short-file-ID
// high byte, the offset then in P2 alone.
unsigned int ReadPieces(ApduContext* ctx, int sfiP1, unsigned int offset, unsigned int n, Bytes& out) {
  Bytes got;
  unsigned int done = 0;
  // With a short file ID, P1 is sfiP1 and P2 is the low byte of the offset; otherwise the offset
  // fills both. Each read must return exactly len bytes.
  auto one = [&](unsigned int at, unsigned int len) -> unsigned int {
    const unsigned int addr = sfiP1 >= 0 ? (static_cast<unsigned int>(sfiP1) << 8 | (at & 0xFF)) : at;
    const size_t before = got.size();
    unsigned int rc = CApduMgrMass1::ReadBinary(ctx, addr, len, got);
    if (rc != 0) return rc;
    if (got.size() - before != len) return SAR_FAIL;
    return 0;
  };
  while (done < n) {
    const unsigned int piece = std::min(CApduMgrMass1::kPiece, n - done);
    const unsigned int at = offset + done;
    unsigned int rc = 0;
    // A final piece whose size has low six bits 0x3B is read in two reads: a final piece of 59
    // bytes is read as 58 bytes and then 1. The same holds for 123, 187 and 251 when kPiece allows
    // them.
    if (done + piece == n && (piece & 0x3F) == 0x3B) {
      rc = one(at, piece - 1);
      if (rc == 0) rc = one(at + piece - 1, 1);
    } else {
      rc = one(at, piece);
    }
    if (rc != 0) return rc;
    done += piece;
  }
  // out is extended only after every piece succeeds, so a failed read leaves it unchanged.
  out.insert(out.end(), got.begin(), got.end());
  return 0;
}

// Uses the same addressing as ReadPieces with no piece splitting. A failure stops the loop, and
// the earlier pieces stay written.
unsigned int WritePieces(ApduContext* ctx, int sfiP1, unsigned int offset, const Bytes& data) {
  unsigned int done = 0;
  const unsigned int n = static_cast<unsigned int>(data.size());
  while (done < n) {
    const unsigned int piece = std::min(CApduMgrMass1::kPiece, n - done);
    const unsigned int at = offset + done;
    const unsigned int addr = sfiP1 >= 0 ? (static_cast<unsigned int>(sfiP1) << 8 | (at & 0xFF)) : at;
    unsigned int rc = CApduMgrMass1::UpdateBinary(ctx, addr, data.data() + done, piece);
    if (rc != 0) return rc;
    done += piece;
  }
  return 0;
}

// Selects the file or works out the short-file-ID byte; -1 in *sfiP1 for offset addressing.
unsigned int Address(ApduContext* ctx, unsigned short fid, unsigned char mode, unsigned int offset,
                     size_t n, int* sfiP1) {
  // Modes below 0x40 select the EF by file ID and then address it by offset.
  if (mode < 0x40) {
    if (offset + n > 0x8000) return SAR_INVALIDPARAMERR;  // P1 bit 8 means a short file ID
    *sfiP1 = -1;
    return CApduMgrMass1::SelectFile(ctx, fid);
  }
  // Short-file-ID addressing: the fid must be 1..0x1F, and the whole range must lie below 0x100
  // because the offset goes in P2 alone. For example, mode 0x80 with fid 3 gives P1 0x83.
  if (fid == 0 || fid > 0x1F || offset + n > 0x100) return SAR_INVALIDPARAMERR;
  *sfiP1 = (mode & 0xC0) | fid;
  return 0;
}

}  // namespace

// ---- files --------------------------------------------------------------------------------

unsigned int CApduMgrMass1::SelectFile(ApduContext* ctx, unsigned short fid) {
  Bytes dropped;
  return SelectFile(ctx, fid, dropped);
}

unsigned int CApduMgrMass1::SelectFile(ApduContext* ctx, unsigned short fid, Bytes& response) {
  const unsigned char id[2] = {Hi(fid), Lo(fid)};
  // 00 A4 00 00 02 with the file ID big-endian. The answer is appended to response.
  return Transmit_Apdu(ctx, Cmd(0x00, 0xA4, 0x00, 0x00, id, 2), response);
}

unsigned int CApduMgrMass1::ReadBinary(ApduContext* ctx, unsigned int offset, unsigned int n, Bytes& out) {
  // n becomes Le and must be 1..256. The 16-bit offset is split into P1 and P2.
  if (n == 0 || n > 256 || offset > 0xFFFF) return SAR_INVALIDPARAMERR;
  return Transmit_Apdu(ctx, Cmd(0x00, 0xB0, Hi(offset), Lo(offset), nullptr, 0, static_cast<int>(n)), out);
}

unsigned int CApduMgrMass1::UpdateBinary(ApduContext* ctx, unsigned int offset, const unsigned char* data,
                                         unsigned int n) {
  // One write is limited to mass1::kMaxData bytes. Longer data goes through the file-ID overload,
  // which splits it into pieces.
  if (data == nullptr || n == 0 || n > mass1::kMaxData || offset > 0xFFFF) return SAR_INVALIDPARAMERR;
  return Transmit_Apdu(ctx, Cmd(0x00, 0xD6, Hi(offset), Lo(offset), data, n));
}

unsigned int CApduMgrMass1::ReadBinary(ApduContext* ctx, unsigned short fid, unsigned char mode,
                                       unsigned int offset, unsigned int n, Bytes& out) {
  int sfi = -1;
  // Address either selects the file or yields the short-file-ID byte, so the reads that follow
  // need no separate select.
  unsigned int rc = Address(ctx, fid, mode, offset, n, &sfi);
  if (rc != 0) return rc;
  return ReadPieces(ctx, sfi, offset, n, out);
}

unsigned int CApduMgrMass1::UpdateBinary(ApduContext* ctx, unsigned short fid, unsigned char mode,
                                         unsigned int offset, const Bytes& data) {
  int sfi = -1;
  unsigned int rc = Address(ctx, fid, mode, offset, data.size(), &sfi);
  if (rc != 0) return rc;
  return WritePieces(ctx, sfi, offset, data);
}

unsigned int CApduMgrMass1::FileCreate(ApduContext* ctx, unsigned short fid, const unsigned char* data,
                                       unsigned int n) {
  if (data == nullptr || n == 0 || n > mass1::kMaxData) return SAR_INVALIDPARAMERR;
  // 80 E0 with the file ID in P1 and P2 and the control bytes as data.
  return Transmit_Apdu(ctx, Cmd(0x80, 0xE0, Hi(fid), Lo(fid), data, n));
}

unsigned int CApduMgrMass1::FileCreate(ApduContext* ctx, unsigned char type, unsigned short fid,
                                       const unsigned char* data, unsigned int n) {
  // data[0] must repeat type. Types 0x28..0x2A and 0x3F need 7 bytes, and 0x38 needs 13 for the MF
  // or 23 for any other file. Every other type is refused.
  if (data == nullptr || n == 0 || data[0] != type) return SAR_INVALIDPARAMERR;
  bool ok = false;
  if ((type >= 0x28 && type <= 0x2A) || type == 0x3F) ok = n == 7;
  if (type == 0x38) ok = n == (fid == kMF ? 13u : 23u);
  if (!ok) return SAR_INVALIDPARAMERR;
  return FileCreate(ctx, fid, data, n);
}

unsigned int CApduMgrMass1::CreateFile_EF(ApduContext* ctx, unsigned short fid, unsigned short size,
                                          unsigned char type, unsigned char readAccess,
                                          unsigned char writeAccess) {
  // The control is type, size big-endian, read access, write access and two zero bytes. Its 7
  // bytes pass the typed check only for 0x28..0x2A and 0x3F.
  const unsigned char control[7] = {type, Hi(size), Lo(size), readAccess, writeAccess, 0, 0};
  return FileCreate(ctx, type, fid, control, sizeof control);
}

unsigned int CApduMgrMass1::FileDelete(ApduContext* ctx, unsigned short fid) {
  const unsigned char id[2] = {Hi(fid), Lo(fid)};
  // P2 01 deletes one file. FileDeleteApp sends the same command with P2 00, and the MF has its
  // own 80 0E command.
  return Transmit_Apdu(ctx, Cmd(0x80, 0xEE, 0x00, 0x01, id, 2));
}

unsigned int CApduMgrMass1::FileDeleteApp(ApduContext* ctx, unsigned short fid) {
  if (fid == kMF) return FileDeleteMF(ctx);
  const unsigned char id[2] = {Hi(fid), Lo(fid)};
  return Transmit_Apdu(ctx, Cmd(0x80, 0xEE, 0x00, 0x00, id, 2));
}

unsigned int CApduMgrMass1::FileDeleteMF(ApduContext* ctx) {
  return Transmit_Apdu(ctx, Cmd(0x80, 0x0E, 0x00, 0x00, nullptr, 0, 0));
}

// The text 00000000.. gets no status processing from the sender: the status word is checked
// here.
unsigned int CApduMgrMass1::Reset(ApduContext* ctx) {
  Bytes reply;
  // "0000000000" begins with eight zeros, so APDU_Send returns the raw reply, and its last two
  // bytes are taken as the status word.
  unsigned int rc = mass1::SendText(ctx, "0000000000", &reply);
  if (rc != 0) return rc;
  if (reply.size() < 2) return SAR_FAIL;
  return CHelpUtil::CMDToSAR(static_cast<unsigned int>(reply[reply.size() - 2]) << 8 | reply.back());
}

// ---- security -----------------------------------------------------------------------------

unsigned int CApduMgrMass1::ExternalAuthentication(ApduContext* ctx, unsigned char keyId, const Bytes& data) {
  return ExternalAuthenticationEx(ctx, keyId, data.data(), static_cast<unsigned int>(data.size()));
}

unsigned int CApduMgrMass1::ExternalAuthenticationEx(ApduContext* ctx, unsigned char keyId,
                                                     const unsigned char* data, unsigned int len) {
  if (data == nullptr || len == 0 || len > mass1::kMaxData) return SAR_INVALIDPARAMERR;
  // 00 82 00 keyId with the cryptogram as data.
  return Transmit_Apdu(ctx, Cmd(0x00, 0x82, 0x00, keyId, data, len));
}

unsigned int CApduMgrMass1::GetChallenge(ApduContext* ctx, unsigned int n, Bytes& out) {
  // Asks for 16 bytes at a time. For n=20, one request takes 16 bytes; the other 4 are asked for
  // with Le 20 (20 % 224), and only 4 are kept.
  if (n == 0 || n > 4096) return SAR_INVALIDPARAMERR;
  Bytes got;
  char text[16];
  auto ask = [&](unsigned int le, unsigned int keep) -> unsigned int {
    std::snprintf(text, sizeof text, "00840000%02X", le & 0xFF);
    Bytes piece;
    unsigned int rc = mass1::SendText(ctx, text, &piece);
    if (rc != 0) return rc;
    if (piece.size() < keep) return SAR_FAIL;
    got.insert(got.end(), piece.begin(), piece.begin() + keep);
    return 0;
  };
  for (unsigned int i = 0; i < n / 16; ++i) {
    if (unsigned int rc = ask(16, 16)) return rc;
  }
  const unsigned int rest = n % 16;
  if (rest != 0) {
    unsigned int rc = ask(n % 224, rest);
    // When the first attempt for the remainder returns 0x6700, it is repeated with Le 16, still
    // keeping only rest bytes.
    if (rc == 0x6700) rc = ask(16, rest);
    if (rc != 0) return rc;
  }
  // Bytes are appended to out only when every request succeeded.
  out.insert(out.end(), got.begin(), got.end());
  return 0;
}

namespace {
const char kTransportKey[] = "5A3C0F19B7E2D48C61A0F3B95D27E84C";
}

const char* CApduMgrMass1::TransportKey() { return kTransportKey; }

unsigned int CApduMgrMass1::KeyWrite(ApduContext* ctx, unsigned char mode, unsigned char keyType,
                                     unsigned char keyId, const unsigned char* value, unsigned int n,
                                     const char* keyHex) {
  if (mode != 0x80 && mode != 0x84) return SAR_INVALIDPARAMERR;
  if (value == nullptr || keyHex == nullptr || n == 0 || n > 16) return SAR_INVALIDPARAMERR;
  std::string keyText(keyHex);
  // When value starts with ':', the key text is padded with 'F' digits up to 32 characters.
  if (value[0] == ':' && keyText.size() < 32) keyText.append(32 - keyText.size(), 'F');
  Bytes key;
  if (!mass1::FromHex(keyText, key) || key.empty() || key.size() > 32) {
    mass1::Wipe(keyText);
    return SAR_INVALIDPARAMERR;
  }
  mass1::Wipe(keyText);
  // block holds a length byte counting value and key, then the value, then the key.
  const unsigned int blockLen = n + static_cast<unsigned int>(key.size());
  Bytes block{static_cast<unsigned char>(blockLen)};
  block.insert(block.end(), value, value + n);
  block.insert(block.end(), key.begin(), key.end());
  mass1::Wipe(key);
  unsigned int rc = 0;
  // Plain mode needs a 5-byte value. It drops the length byte and sends the value and key in
  // clear.
  if (mode == 0x80) {
    if (n != 5) {
      mass1::Wipe(block);
      return SAR_INVALIDPARAMERR;
    }
    // 80 D4 type ID Lc value key.
    Bytes cmd = Cmd(0x80, 0xD4, keyType, keyId, block.data() + 1, block.size() - 1);
    mass1::Wipe(block);
    rc = Transmit_Apdu(ctx, cmd);
    mass1::Wipe(cmd);
    return rc;
  }
  Bytes transport, cryptogram;
  // The key's byte length selects DES or DES_EDE in DesBytes. For ChangeDevAuthKey, 5+16 bytes
  // give a 22-byte block, which is padded to 24, and Lc becomes 28.
  mass1::FromHex(kTransportKey, transport);
  const bool ok = DesBytes(block, transport, true, cryptogram);
  mass1::Wipe(block);
  // The cryptogram and the 4 MAC bytes must fit together in one command's data.
  if (!ok || cryptogram.size() + 4 > mass1::kMaxData) return SAR_INVALIDPARAMERR;
  Bytes challenge;
  rc = GetChallenge(ctx, 4, challenge);
  if (rc != 0) return rc;
  // The 4 card random bytes and four zero bytes form the 8-byte MAC start value. The challenge is
  // fetched just before the command it seals.
  challenge.resize(8, 0);
  Bytes cmd{0x84, 0xD4, keyType, keyId, static_cast<unsigned char>(cryptogram.size() + 4)};
  cmd.insert(cmd.end(), cryptogram.begin(), cryptogram.end());
  Bytes mac;
  // The MAC covers the header, whose Lc already counts the MAC, and the cryptogram: 5+24 = 29
  // bytes, padded to 32.
  if (!MacBytes(challenge, cmd, transport, mac)) return SAR_FAIL;
  cmd.insert(cmd.end(), mac.begin(), mac.end());
  rc = Transmit_Apdu(ctx, cmd);
  mass1::Wipe(cmd);
  return rc;
}

// ---- DES ------------------------------------------------------------------------------------

bool CApduMgrMass1::DesBytes(const Bytes& data, const Bytes& key, bool encrypt, Bytes& out) {
  alg::Cipher c;
  // An 8-byte key selects single DES and a 16-byte key selects DES_EDE. Any other length fails.
  if (key.size() == 8) {
    c = alg::Cipher::DES;
  } else if (key.size() == 16) {
    c = alg::Cipher::DES_EDE;
  } else {
    return false;
  }
  Bytes in(data);
  // Padding is added only when needed: 21 bytes get 0x80 and two zeros to make 24. An empty input
  // gives an empty result without calling the cipher.
  if (in.size() % 8 != 0) {
    in.push_back(0x80);
    while (in.size() % 8 != 0) in.push_back(0);
  }
  Bytes result(in.size());
  const bool ok = in.empty() || alg::EcbCrypt(c, encrypt, key.data(), in.data(), in.size(), result.data());
  mass1::Wipe(in);
  if (!ok) return false;
  // out is replaced only on success.
  out.swap(result);
  return true;
}

bool CApduMgrMass1::MacBytes(const Bytes& iv, const Bytes& data, const Bytes& key, Bytes& out) {
  if (iv.size() != 8 || (key.size() != 8 && key.size() != 16)) return false;
  Bytes in(data);
  // Always appends 0x80, so a 16-byte input grows to 24 bytes.
  in.push_back(0x80);
  while (in.size() % 8 != 0) in.push_back(0);
  unsigned char chain[8];
  std::memcpy(chain, iv.data(), 8);
  for (size_t i = 0; i < in.size(); i += 8) {
    for (size_t j = 0; j < 8; ++j) chain[j] ^= in[i + j];
    const bool last = i + 8 == in.size();
    // The blocks are chained from iv with single DES on key.data(). Only the last block with a
    // 16-byte key uses DES_EDE. The MAC is the first 4 bytes of the final value.
    const bool ok = last && key.size() == 16
                        ? alg::EcbCrypt(alg::Cipher::DES_EDE, true, key.data(), chain, 8, chain)
                        : alg::EcbCrypt(alg::Cipher::DES, true, key.data(), chain, 8, chain);
    if (!ok) return false;
  }
  out.assign(chain, chain + 4);
  return true;
}

namespace {
bool TextOut(const Bytes& v, char* out, unsigned int* outSize) {
  if (out == nullptr || outSize == nullptr) return false;
  const std::string s = mass1::HexText(v);
  // out needs room for the terminator. *outSize is then set to the text length without it.
  if (s.size() + 1 > *outSize) return false;
  std::memcpy(out, s.c_str(), s.size() + 1);
  *outSize = static_cast<unsigned int>(s.size());
  return true;
}
}  // namespace

bool CApduMgrMass1::Des(const char* dataHex, const char* keyHex, bool encrypt, char* out,
                        unsigned int* outSize) {
  if (dataHex == nullptr || keyHex == nullptr) return false;
  Bytes data, key, result;
  // A hex-text wrapper around DesBytes. The data, key and result buffers are wiped whatever the
  // outcome.
  const bool ok = mass1::FromHex(dataHex, data) && mass1::FromHex(keyHex, key) &&
                  DesBytes(data, key, encrypt, result) && TextOut(result, out, outSize);
  mass1::Wipe(data);
  mass1::Wipe(key);
  mass1::Wipe(result);
  return ok;
}

bool CApduMgrMass1::Mac(const char* ivHex, const char* dataHex, const char* keyHex, char* out,
                        unsigned int* outSize) {
  if (ivHex == nullptr || dataHex == nullptr || keyHex == nullptr) return false;
  Bytes iv, data, key, result;
  // A hex-text wrapper around MacBytes.
  const bool ok = mass1::FromHex(ivHex, iv) && mass1::FromHex(dataHex, data) &&
                  mass1::FromHex(keyHex, key) && MacBytes(iv, data, key, result) &&
                  TextOut(result, out, outSize);
  mass1::Wipe(key);
  return ok;
}

// ---- state ----------------------------------------------------------------------------------

unsigned int CApduMgrMass1::GetSecurityState(ApduContext* ctx, unsigned char* state) {
  if (state == nullptr) return SAR_INVALIDPARAMERR;
  Bytes r;
  // 80 F2 00 01 with Le 1. Exactly one state byte must come back.
  unsigned int rc = Transmit_Apdu(ctx, Cmd(0x80, 0xF2, 0x00, 0x01, nullptr, 0, 1), r);
  if (rc != 0) return rc;
  if (r.size() != 1) return SAR_FAIL;
  *state = r[0];
  return 0;
}

unsigned int CApduMgrMass1::GetSpace(ApduContext* ctx, unsigned int* totalSpace, unsigned int* freeSpace) {
  if (totalSpace == nullptr || freeSpace == nullptr) return SAR_INVALIDPARAMERR;
  Bytes r;
  // 80 F2 00 02 with Le 8 returns two big-endian 32-bit values, total then free. For example, 00
  // 01 00 00 is 65536.
  unsigned int rc = Transmit_Apdu(ctx, Cmd(0x80, 0xF2, 0x00, 0x02, nullptr, 0, 8), r);
  if (rc != 0) return rc;
  if (r.size() != 8) return SAR_FAIL;
  auto be32 = [&](size_t i) {
    return static_cast<unsigned int>(r[i]) << 24 | static_cast<unsigned int>(r[i + 1]) << 16 |
           static_cast<unsigned int>(r[i + 2]) << 8 | r[i + 3];
  };
  *totalSpace = be32(0);
  *freeSpace = be32(4);
  return 0;
}

// State 0x22 gives right 2 and 0x33 gives right 1. Any other state gives 0.
unsigned int CApduMgrMass1::GetDeviceRight(unsigned int state) {
  if (state == kUserState) return 2;
  if (state == kAdminState) return 1;
  return 0;
}
