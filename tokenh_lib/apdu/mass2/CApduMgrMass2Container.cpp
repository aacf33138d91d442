/*
 * Builds the container commands, each of whose bodies starts with the 2-byte application ID. That
 * ID is followed either by the container name without its terminator, or by the container ID
 * returned from create or open. Names are checked by CheckName before anything is sent, and the
 * status word 6A93 is turned into SAR_CONTAINER_NOT_EXISTS only for open and delete. Certificate
 * slots pass through Kind, going in the body for import and in P1 for export.
 */
#include "CApduMgrMass2.h"

#include <cstring>

#include "CApduMgrMass2Internal.h"

using namespace qk::mass2;

// ---------------------------------------------------------------------------------------------
// Containers

namespace {
constexpr size_t kMaxContainerName = 34;
// Folds kind to 0, 1 or 2 by comparing it as unsigned, so -1 becomes 0xFFFFFFFF and then 2, as
// does 5.
unsigned char Kind(int kind) { return static_cast<unsigned int>(kind) > 2 ? 2 : static_cast<unsigned char>(kind); }
}  // namespace

unsigned int CApduMgrMass2::CreateContainer(unsigned short app, const char* name, unsigned short* con) {
  // The name is checked before con, so a bad name gives SAR_NAMELENERR even when con is null.
  unsigned int r = CheckName(name, kMaxContainerName, SAR_NAMELENERR, SAR_NAMELENERR);
  if (r) return r;
  if (!con) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).Raw(name, std::strlen(name));
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x40, 0x00, 0x00, b, 2);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  // The new container ID is the first 2 reply bytes, big-endian, and con is left untouched on a
  // short reply.
  if (resp.size() < 2) return SAR_FAIL;
  *con = static_cast<unsigned short>(Be16(resp.data()));
  return SAR_OK;
}

unsigned int CApduMgrMass2::OpenContainer(unsigned short app, const char* name, unsigned short* con) {
  unsigned int r = CheckName(name, 0, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR);
  if (r) return r;
  if (!con) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).Raw(name, std::strlen(name));
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x42, 0x00, 0x00, b, 2);
  if (!r) r = Transmit_Apdu(cmd, resp);
  // Only a failed send reaches Remap, with 6A93 mapped to SAR_CONTAINER_NOT_EXISTS.
  if (r) return Remap(r, {{0x6A93, SAR_CONTAINER_NOT_EXISTS}});
  if (resp.size() < 2) return SAR_FAIL;
  *con = static_cast<unsigned short>(Be16(resp.data()));
  return SAR_OK;
}

unsigned int CApduMgrMass2::CloseContainer(unsigned short app, unsigned short con) {
  Body b;
  b.U16(app).U16(con);
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0x44, 0x00, 0x00, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::EnumContainer(unsigned short app, char* names, unsigned int* size) {
  // Only size is required: names may be null to ask for the size, which NameListOut handles using
  // the built command.
  if (!size) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app);
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0x46, 0x00, 0x00, b, kNoLe);
  return r ? r : NameListOut(cmd, names, size);
}

unsigned int CApduMgrMass2::DeleteContainer(unsigned short app, const char* name) {
  unsigned int r = CheckName(name, 0, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR);
  if (r) return r;
  Body b;
  b.U16(app).Raw(name, std::strlen(name));
  Bytes cmd;
  r = Make(cmd, kCla, 0x48, 0x00, 0x00, b, kNoLe);
  if (!r) r = Transmit_Apdu(cmd);
  return Remap(r, {{0x6A93, SAR_CONTAINER_NOT_EXISTS}});
}

unsigned int CApduMgrMass2::GetContainerInfo(unsigned short app, const char* name, Struct_cosCONTAINERINFO* info) {
  unsigned int r = CheckName(name, 0, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR);
  if (r) return r;
  if (!info) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).Raw(name, std::strlen(name));
  Bytes cmd, resp;
  // Le asks for the 11-byte record, which is copied without conversion, so a SignKeyBits of 08 00
  // stays big-endian and means 2048.
  r = Make(cmd, kCla, 0x4A, 0x00, 0x00, b, static_cast<int>(sizeof *info));
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  if (resp.size() < sizeof *info) return SAR_FAIL;
  std::memcpy(info, resp.data(), sizeof *info);
  return SAR_OK;
}

unsigned int CApduMgrMass2::ImportCertificate(unsigned short app, unsigned short con, int kind,
                                              const unsigned char* cert, unsigned int len) {
  if (!cert || len == 0) return SAR_INVALIDPARAMERR;
  Body b;
  // The data is app, con, a slot byte, a 4-byte length and the certificate, so a 1000-byte
  // certificate makes 1009 bytes.
  b.U16(app).U16(con).U8(Kind(kind)).U32(len).Raw(cert, len);
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0x4C, 0x00, 0x00, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::ExportCertificate(unsigned short app, unsigned short con, int kind,
                                              std::vector<unsigned char>& out) {
  Body b;
  b.U16(app).U16(con);
  Bytes cmd, resp;
  // Here the slot goes in P1 rather than in the body.
  unsigned int r = Make(cmd, kCla, 0x4E, Kind(kind), 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  Reader rd(resp);
  // The reply is a 4-byte length followed by the certificate, so 00 00 03 E8 means 1000 bytes. A
  // length beyond the reply leaves Ok false, which gives SAR_FAIL with out unchanged, and bytes
  // after the certificate are not examined.
  unsigned long len = rd.U32();
  const unsigned char* cert = rd.Take(len);
  if (!rd.Ok()) return SAR_FAIL;
  out.insert(out.end(), cert, cert + len);
  return SAR_OK;
}
