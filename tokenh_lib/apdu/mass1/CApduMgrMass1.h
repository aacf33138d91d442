// Family 1 command set, basic part: the hexadecimal-text sender through which every
// family-1 command goes, the file commands, the challenge, external authentication, WRITE KEY
// and the DES helpers on hexadecimal text. All operations take the device's ApduContext as
// their context. Short Lc and Le throughout; file IDs and offsets are 2 bytes, big-endian.
//
// Nothing here takes a lock: a challenge and the command that uses it must reach the key with
// nothing in between, so callers hold the device lock around the whole operation.
#pragma once

#include <string>
#include <vector>

class ApduContext;

class CApduMgrMass1 {
 public:
  // Size of the text and byte buffers: a command has at most 255 bytes (its text and
  // terminator fit 512 characters) and a response at most 512 bytes, status word included.
  static constexpr unsigned int kBufferSize = 512;

  // One command given as hexadecimal text (no blanks). Text that begins with "00000000" gets
  // no status processing: the whole response, status word included, is the reply. Otherwise
  // 61xx and 6Cxx are followed and the status word is mapped by CHelpUtil::CMDToSAR; the
  // reply is the response less its status word. resp may be null (size query); *respLen in:
  // capacity, out: the reply length. A null respLen, text of odd length, text that is not
  // hexadecimal or a command of more than 255 bytes gives SAR_INVALIDPARAMERR.
  static unsigned int APDU_Send(ApduContext* ctx, const char* text, unsigned char* resp,
                                unsigned int* respLen);
  // Removes the blanks from the text (at most 511 characters) and calls APDU_Send.
  static unsigned int TK_DevApdu(ApduContext* ctx, const char* text, unsigned char* resp,
                                 unsigned int* respLen);
  // The bytes as upper-case hexadecimal text through TK_DevApdu.
  static unsigned int Transmit(ApduContext* ctx, const unsigned char* cmd, unsigned int len,
                               unsigned char* resp, unsigned int* respLen);
  // Transmit into a 512-byte reply buffer; the second form appends the reply on success.
  static unsigned int Transmit_Apdu(ApduContext* ctx, const std::vector<unsigned char>& cmd);
  static unsigned int Transmit_Apdu(ApduContext* ctx, const std::vector<unsigned char>& cmd,
                                    std::vector<unsigned char>& resp);

  // Writes len bytes as 2*len upper-case hexadecimal characters and a terminator; out has
  // room for outSize characters. False when they do not fit.
  static bool Hex2HexAsc(const unsigned char* in, unsigned int len, char* out, unsigned int outSize);
  // Reads hexadecimal text (either case) of even length into out (room for outSize bytes);
  // the byte count in *outLen. False on an odd length, a non-hexadecimal character or no room.
  static bool HexAsc2Hex(const char* text, unsigned char* out, unsigned int outSize,
                         unsigned int* outLen);
  // Removes every blank (space, tab, line end) from the text, in place.
  static void TrimSpace(char* text);

  // ---- files ---------------------------------------------------------------------------
  static constexpr unsigned short kMF = 0x3F00;
  // Largest piece of one READ / UPDATE BINARY.
  static constexpr unsigned int kPiece = 0xE0;

  // SELECT 00 A4 00 00 02 fid; the second form appends the answer (FCI) to response.
  static unsigned int SelectFile(ApduContext* ctx, unsigned short fid);
  static unsigned int SelectFile(ApduContext* ctx, unsigned short fid,
                                 std::vector<unsigned char>& response);
  // One READ BINARY 00 B0 offset(2) n (n 1..256, 256 sent as 00) of the current EF; the data
  // is appended to out.
  static unsigned int ReadBinary(ApduContext* ctx, unsigned int offset, unsigned int n,
                                 std::vector<unsigned char>& out);
  // One UPDATE BINARY 00 D6 offset(2) n data (n 1..255).
  static unsigned int UpdateBinary(ApduContext* ctx, unsigned int offset, const unsigned char* data,
                                   unsigned int n);
  // Whole transfers of file fid. mode below 0x40: SELECT fid first and address by offset.
  // mode 0x40 or above: no SELECT; short file ID addressing, P1 = (mode & 0xC0) | fid (fid
  // 1..31), P2 = the offset (offset + n must then stay within 256, else SAR_INVALIDPARAMERR).
  // Data moves in pieces of 224 bytes at increasing offsets and the first failing piece ends
  // the transfer with its result. Reading: a last piece whose length has 0x3B in its low six
  // bits (59, 123, 187) is read as that length less one and then one byte. Read data is
  // appended to out.
  static unsigned int ReadBinary(ApduContext* ctx, unsigned short fid, unsigned char mode,
                                 unsigned int offset, unsigned int n, std::vector<unsigned char>& out);
  static unsigned int UpdateBinary(ApduContext* ctx, unsigned short fid, unsigned char mode,
                                   unsigned int offset, const std::vector<unsigned char>& data);

  // CREATE FILE 80 E0 fid Lc control data. Null data or n == 0 gives SAR_INVALIDPARAMERR.
  static unsigned int FileCreate(ApduContext* ctx, unsigned short fid, const unsigned char* data,
                                 unsigned int n);
  // The same, accepting only: type 0x28..0x2A or 0x3F with n == 7; type 0x38 with n == 13 for
  // 3F00 and n == 23 for any other fid (data[0] must be the type). Else SAR_INVALIDPARAMERR.
  static unsigned int FileCreate(ApduContext* ctx, unsigned char type, unsigned short fid,
                                 const unsigned char* data, unsigned int n);
  // An EF in the current DF: control data type, size (2), read access, write access, 00 00.
  static unsigned int CreateFile_EF(ApduContext* ctx, unsigned short fid, unsigned short size,
                                    unsigned char type, unsigned char readAccess,
                                    unsigned char writeAccess);
  // DELETE FILE 80 EE 00 01 02 fid: an EF of the current DF.
  static unsigned int FileDelete(ApduContext* ctx, unsigned short fid);
  // DELETE FILE 80 EE 00 00 02 fid: a DF with all it holds; for 3F00 the erase 80 0E 00 00 00.
  static unsigned int FileDeleteApp(ApduContext* ctx, unsigned short fid);
  // ERASE 80 0E 00 00 00: the whole master file.
  static unsigned int FileDeleteMF(ApduContext* ctx);
  // 00 00 00 00 00: the MF selected, security states and challenge cleared.
  static unsigned int Reset(ApduContext* ctx);

  // ---- security ------------------------------------------------------------------------
  // EXTERNAL AUTHENTICATE 00 82 00 keyId Lc data (data 1..255 bytes).
  static unsigned int ExternalAuthentication(ApduContext* ctx, unsigned char keyId,
                                             const std::vector<unsigned char>& data);
  static unsigned int ExternalAuthenticationEx(ApduContext* ctx, unsigned char keyId,
                                               const unsigned char* data, unsigned int len);
  // n challenge bytes appended to out: 16 per request while 16 or more are wanted, then one
  // request with Le = n mod 224 of which the first n mod 16 bytes are kept; when that answers
  // 6700, a 16-byte request instead. n 1..4096.
  static unsigned int GetChallenge(ApduContext* ctx, unsigned int n, std::vector<unsigned char>& out);
  // WRITE KEY. value: the key's n-byte header (kind, use access, change access, follow-up
  // state, tries: limit << 4 | left); keyHex: the key as hexadecimal text. A value whose first
  // byte is ':' (0x3A, a PIN) has its key padded with 'F' to 32 hex digits.
  // mode 0x80: in clear, "80D401..." (key type 1) or "80D4 type ID Lc value key"; n must be 5.
  // mode 0x84: the block length (n + key bytes), value, key is triple-DES-ECB encrypted under
  // the transport key (ISO 9797-1 padding 2) and MACed under it with a 4-byte challenge:
  // 84 D4 type ID Lc cryptogram MAC. Any other mode gives SAR_INVALIDPARAMERR.
  static unsigned int KeyWrite(ApduContext* ctx, unsigned char mode, unsigned char keyType,
                               unsigned char keyId, const unsigned char* value, unsigned int n,
                               const char* keyHex);
  // The transport key of the protected WRITE KEY, as hexadecimal text.
  static const char* TransportKey();

  // ---- DES on hexadecimal text (upper-case text out) -------------------------------------
  // ECB, single DES for an 8-byte key, two-key triple DES for 16 bytes; data not a multiple of
  // 8 bytes is padded with 80 00.. first. *outSize in: room in out (characters, terminator
  // included); out: the text length. False on bad text, a bad key length or no room.
  static bool Des(const char* dataHex, const char* keyHex, bool encrypt, char* out,
                  unsigned int* outSize);
  // Retail MAC (ISO/IEC 9797-1 algorithm 3, padding method 2): CBC from the 8-byte initial
  // value under the first 8 key bytes, the last block under the whole 16-byte key (an 8-byte
  // key: single DES throughout). 8 hex characters (4 bytes) out.
  static bool Mac(const char* ivHex, const char* dataHex, const char* keyHex, char* out,
                  unsigned int* outSize);
  // The same on bytes (what the text forms use).
  static bool DesBytes(const std::vector<unsigned char>& data, const std::vector<unsigned char>& key,
                       bool encrypt, std::vector<unsigned char>& out);
  static bool MacBytes(const std::vector<unsigned char>& iv, const std::vector<unsigned char>& data,
                       const std::vector<unsigned char>& key, std::vector<unsigned char>& out);

  // ---- state ---------------------------------------------------------------------------
  // GET STATUS 80 F2 00 01 01: the security state of the current DF, one byte (level * 0x11).
  static unsigned int GetSecurityState(ApduContext* ctx, unsigned char* state);
  // GET STATUS 80 F2 00 02 08: the card's EF space in bytes, total then free, 4 bytes each,
  // big-endian.
  static unsigned int GetSpace(ApduContext* ctx, unsigned int* totalSpace, unsigned int* freeSpace);
  // The device right of a security state: 0x22 (user PIN) gives 2, 0x33 (administrator PIN)
  // gives 1, anything else 0.
  static unsigned int GetDeviceRight(unsigned int state);
};

// Text helpers of the command builders.
namespace mass1 {
// Upper-case hexadecimal text of bytes.
std::string HexText(const unsigned char* data, size_t len);
inline std::string HexText(const std::vector<unsigned char>& v) { return HexText(v.data(), v.size()); }
// Bytes of hexadecimal text; false on odd length or a non-hexadecimal character.
bool FromHex(const std::string& text, std::vector<unsigned char>& out);
// Overwrites a buffer that held a PIN or key.
void Wipe(std::string& s);
void Wipe(std::vector<unsigned char>& v);
}  // namespace mass1
