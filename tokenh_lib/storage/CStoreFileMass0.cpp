#include "CStoreFileMass0.h"

#include <algorithm>

#include "CApduBase.h"
#include "skf.h"

namespace {

unsigned int Send(CUKeyBase* ukey, const std::vector<unsigned char>& cmd, std::vector<unsigned char>* resp) {
  if (ukey == nullptr) return SAR_INVALIDHANDLEERR;
  CApduBase base(ukey);
  if (resp != nullptr) return base.Transmit_Apdu(cmd, *resp);
  std::vector<unsigned char> ignored;
  return base.Transmit_Apdu(cmd, ignored);
}

unsigned char Hi(unsigned int v) { return static_cast<unsigned char>(v >> 8); }
unsigned char Lo(unsigned int v) { return static_cast<unsigned char>(v); }

}  // namespace

unsigned int CStoreFileMass0::Select(CUKeyBase* ukey, unsigned short fid, std::vector<unsigned char>* resp) {
  return Send(ukey, {0x00, 0xA4, 0x00, 0x00, 0x02, Hi(fid), Lo(fid)}, resp);
}

bool CStoreFileMass0::SizeFromFci(const std::vector<unsigned char>& fci, unsigned int* size) {
  if (fci.size() == 2) {
    *size = (fci[0] << 8) | fci[1];
    return true;
  }
  if (fci.size() < 2 || (fci[0] != 0x62 && fci[0] != 0x6F)) return false;
  const size_t end = std::min<size_t>(fci.size(), size_t{2} + fci[1]);
  for (size_t i = 2; i + 1 < end;) {
    const unsigned char tag = fci[i], len = fci[i + 1];
    if (i + 2 + len > end) return false;
    if ((tag == 0x80 || tag == 0x81) && len == 2) {
      *size = (fci[i + 2] << 8) | fci[i + 3];
      return true;
    }
    i += 2 + len;
  }
  return false;
}

unsigned int CStoreFileMass0::SelectEF(CUKeyBase* ukey, unsigned short fid, unsigned int* size) {
  std::vector<unsigned char> fci;
  const unsigned int r = Select(ukey, fid, &fci);
  if (r != 0) return r;
  unsigned int n = 0;
  if (!SizeFromFci(fci, &n)) n = 0;
  if (size != nullptr) *size = n;
  return SAR_OK;
}

unsigned int CStoreFileMass0::Read(CUKeyBase* ukey, unsigned int offset, unsigned int n,
                                   std::vector<unsigned char>& out) {
  out.clear();
  if (offset + n > 0xFFFF) return SAR_INDATALENERR;
  unsigned int done = 0;
  while (done < n) {
    const unsigned int piece = std::min(kReadPiece, n - done);
    const unsigned int at = offset + done;
    std::vector<unsigned char> resp;
    const unsigned int r = Send(ukey, {0x00, 0xB0, Hi(at), Lo(at), Hi(piece), Lo(piece)}, &resp);
    if (r != 0) return r;
    // A card that answers fewer bytes than asked has no more to give.
    if (resp.size() != piece) return SAR_FAIL;
    out.insert(out.end(), resp.begin(), resp.end());
    done += piece;
  }
  return SAR_OK;
}

unsigned int CStoreFileMass0::Write(CUKeyBase* ukey, unsigned int offset, const std::vector<unsigned char>& data) {
  if (offset + data.size() > 0xFFFF) return SAR_INDATALENERR;
  size_t done = 0;
  while (done < data.size()) {
    const unsigned int piece = static_cast<unsigned int>(std::min<size_t>(kWritePiece, data.size() - done));
    const unsigned int at = offset + static_cast<unsigned int>(done);
    std::vector<unsigned char> cmd{0x00, 0xD6, Hi(at), Lo(at), Hi(piece), Lo(piece)};
    cmd.insert(cmd.end(), data.begin() + done, data.begin() + done + piece);
    const unsigned int r = Send(ukey, cmd, nullptr);
    if (r != 0) return r;
    done += piece;
  }
  return SAR_OK;
}

unsigned int CStoreFileMass0::CreateEF(CUKeyBase* ukey, unsigned char kind, unsigned short fid, unsigned char b,
                                       unsigned char c, unsigned short size) {
  return Send(ukey, {0x80, 0xE0, 0x02, 0x00, 0x07, Hi(fid), Lo(fid), kind, b, c, Hi(size), Lo(size)}, nullptr);
}

unsigned int CStoreFileMass0::DeleteEF(CUKeyBase* ukey, unsigned short fid) {
  const unsigned int r = Send(ukey, {0x80, 0xE4, 0x02, 0x00, 0x02, Hi(fid), Lo(fid)}, nullptr);
  return r == SAR_FILE_NOT_EXIST ? SAR_OK : r;
}

unsigned int CStoreFileMass0::WriteNew(CUKeyBase* ukey, unsigned short fid, const std::vector<unsigned char>& data,
                                       unsigned char b, unsigned char c) {
  if (data.empty() || data.size() > 0xFFFF) return SAR_INDATALENERR;
  // A file left there by a save that never committed: no index entry names it.
  unsigned int r = DeleteEF(ukey, fid);
  if (r == 0) r = CreateEF(ukey, kKindBinary, fid, b, c, static_cast<unsigned short>(data.size()));
  if (r != 0) return r;
  r = Select(ukey, fid);
  if (r != 0) return r;
  return Write(ukey, 0, data);
}

unsigned int CStoreFileMass0::ReadWhole(CUKeyBase* ukey, unsigned short fid, std::vector<unsigned char>& out) {
  unsigned int size = 0;
  const unsigned int r = SelectEF(ukey, fid, &size);
  if (r != 0) return r;
  return Read(ukey, 0, size, out);
}
