/*
 * Reads a family-1 application from the key. LoadAppInfo finds its record by name and keeps its
 * number, which fixes the DF (number << 12) and the file identifiers of its objects. LoadObj then
 * selects that DF and builds objects from both indexes. A save takes free slots from
 * GetEmptyObjIndex, holds them with ReserveSlot until CommitIndex writes their type bytes, and
 * then calls UnreserveSlot. Objects are kept as safe handles and resolved again on every
 * GetObjects call.
 */
#include "CApplicationMass1.h"

#include <algorithm>
#include <cstring>

#include "BehavorAppFileMass1.h"
#include "BehavorAppMass1.h"
#include "BehavorAppPINMass1.h"
#include "CApduMgrMass1.h"
#include "CApduMgrMass1App.h"
#include "CBaseObjAppBase.h"
#include "CObjectContainerMass1.h"
#include "CPkcsStorage.h"
#include "CStoreFileMass1.h"
#include "CUKeyMass1.h"
#include "FactoryApplicationMass1.h"
#include "PropertyMass1.h"
#include "SkfTrace.h"
#include "skf.h"

namespace {

// An index byte of 0x00 or 0xFF marks an empty slot; any other value is the type of the object
// stored there.
bool FreeByte(unsigned char type) { return type == 0x00 || type == 0xFF; }

}  // namespace

CApplicationMass1::CApplicationMass1(CUKeyMass1* ukey) : CApplicationBase(ukey), m_pUKeyMass1(ukey) {
  SetBehavors(std::make_unique<BehavorAppPINMass1>(this), std::make_unique<BehavorAppFileMass1>(this),
              std::make_unique<BehavorAppMass1>(this));
}

CApplicationMass1::~CApplicationMass1() = default;

CUKeyMass1* CApplicationMass1::GetUKeyMass1() const {
  // Gives null once the device is gone, even though m_pUKeyMass1 still holds the pointer set in
  // the constructor.
  return GetUKey() != nullptr ? m_pUKeyMass1 : nullptr;
}

ApduContext* CApplicationMass1::Ctx() const { return GetUKey(); }

unsigned short CApplicationMass1::ObjectFileID(unsigned char number, unsigned char slot, unsigned char sub,
                                               unsigned char kind) {
  // Example: kind kKindFile, number 2, slot 3, sub 1 gives (0x201 + 9 + 1) | 0x2000 = 0x220B. Each
  // slot owns three consecutive identifiers, and sub selects one of them.
  const unsigned int base = kind == PropertyMass1::kKindFile ? 0x201 : 0x101;
  return static_cast<unsigned short>((base + 3u * slot + sub) | (static_cast<unsigned int>(number) << 12));
}

unsigned int CApplicationMass1::LoadAppInfo() {
  ApduContext* ctx = Ctx();
  if (ctx == nullptr) return SAR_INVALIDHANDLEERR;
  std::vector<unsigned char> records;
  const unsigned int r = CApduMgrMass1App::GetAppIndex(ctx, records);
  if (r != 0) return r;
  const std::string name = GetAppName();
  for (unsigned int i = 0; i < kRecordCount && (i + 1) * kRecordSize <= records.size(); ++i) {
    const unsigned char* rec = records.data() + i * kRecordSize;
    // Byte 16 must be exactly 1 (in use). The name is bytes 0..15, cut at the first zero, so a
    // full 16-byte name needs no terminator.
    if (rec[16] != 1) continue;
    const std::string recName(reinterpret_cast<const char*>(rec), strnlen(reinterpret_cast<const char*>(rec), 16));
    if (recName != name) continue;
    // Application numbers 1..6 name the DFs 0x1000..0x6000; anything else is no application
    // of ours.
    if (rec[17] < 1 || rec[17] > kRecordCount) continue;
    // The whole 40-byte record is kept, and GetDFID and every object file identifier are derived
    // from this number.
    m_record.assign(rec, rec + kRecordSize);
    m_number = rec[17];
    return SAR_OK;
  }
  return SAR_APPLICATION_NOT_EXISTS;
}

unsigned int CApplicationMass1::SelectDF() {
  ApduContext* ctx = Ctx();
  if (ctx == nullptr) return SAR_INVALIDHANDLEERR;
  unsigned int r = CApduMgrMass1::SelectFile(ctx, GetDFID());
  // Only SAR_FILE_NOT_EXIST triggers the retry through the MF. Any other error is returned as it
  // is.
  if (r == SAR_FILE_NOT_EXIST) {
    r = CApduMgrMass1::SelectFile(ctx, CApduMgrMass1::kMF);
    if (r == SAR_OK) r = CApduMgrMass1::SelectFile(ctx, GetDFID());
  }
  return r;
}

unsigned int CApplicationMass1::OnOpen() { return SelectDF(); }

unsigned int CApplicationMass1::LoadObj() {
  unsigned int r = SelectDF();
  if (r != 0) return r;
  // Objects and keys are read before data files. A failing index read for either kind stops
  // LoadObj at that point.
  r = LoadKind(PropertyMass1::kKindObject);
  if (r != 0) return r;
  return LoadKind(PropertyMass1::kKindFile);
}

unsigned int CApplicationMass1::LoadKind(unsigned char kind) {
  std::vector<unsigned char> index;
  const unsigned int r = GetIndexArray(index, kind);
  if (r != 0) return r;
  for (unsigned int slot = 0; slot < index.size(); ++slot) {
    const unsigned char type = index[slot];
    if (FreeByte(type)) continue;
    CBaseObjAppBase* object = FactoryApplicationMass1::CreateObject(this, kind, type);
    // The factory knows no object for this type byte. The slot is traced and skipped, and its
    // files on the key are left as they are.
    if (object == nullptr) {
      QK_INFO << "family-1 index " << unsigned{kind} << " slot " << slot << ": unknown type " << unsigned{type};
      continue;
    }
    PropertyOfMass1(object)->SetSlot(static_cast<unsigned char>(slot));
    // The reference is taken before Load so that a failed load can drop the object with Release. A
    // loaded object keeps this reference.
    object->AddRef();
    const unsigned int loaded = object->GetStorage()->Load();
    // Only a container that loaded takes its name from its attributes.
    if (loaded == 0) {
      if (auto* con = dynamic_cast<CObjectContainerMass1*>(object)) con->NameFromAttributes();
    } else {
      QK_INFO << "family-1 index " << unsigned{kind} << " slot " << slot << ": not loaded, " << loaded;
      object->Release();
    }
  }
  // Reports success even when some slots were skipped or failed to load. Only a failing index read
  // makes the open fail.
  return SAR_OK;
}

unsigned int CApplicationMass1::GetIndexArray(std::vector<unsigned char>& out, unsigned char kind) {
  ApduContext* ctx = Ctx();
  if (ctx == nullptr) return SAR_INVALIDHANDLEERR;
  return CStoreFileMass1::ReadIndex(ctx, kind, out);
}

unsigned int CApplicationMass1::GetEmptyObjIndex(std::vector<unsigned char>& out, unsigned int count,
                                                 unsigned char kind) {
  out.clear();
  std::vector<unsigned char> index;
  const unsigned int r = GetIndexArray(index, kind);
  if (r != 0) return r;
  // Scans in ascending order and stops as soon as count slots are found. Example: bytes 01 00 FF
  // 00 with (kind, 1) reserved and count 2 give slots 2 and 3.
  for (unsigned int slot = 0; slot < index.size() && out.size() < count; ++slot) {
    if (!FreeByte(index[slot])) continue;
    const auto reserved = std::make_pair(kind, static_cast<unsigned char>(slot));
    if (std::find(m_reserved.begin(), m_reserved.end(), reserved) != m_reserved.end()) continue;
    out.push_back(static_cast<unsigned char>(slot));
  }
  // Fewer than count free slots returns nothing at all, so no partial set is handed out. A count
  // of 0 also yields SAR_NO_ROOM.
  if (out.empty() || out.size() < count) {
    out.clear();
    return SAR_NO_ROOM;
  }
  return SAR_OK;
}

unsigned int CApplicationMass1::CommitIndex(unsigned char kind,
                                            const std::vector<std::pair<unsigned char, unsigned char>>& changes) {
  if (changes.empty()) return SAR_OK;
  std::vector<unsigned char> index;
  unsigned int r = GetIndexArray(index, kind);
  if (r != 0) return r;
  // low starts at the index size and high at 0, so the first change sets both of them.
  unsigned int low = CStoreFileMass1::kIndexSize, high = 0;
  for (const auto& change : changes) {
    // Any slot outside the index rejects the whole batch before anything is written.
    if (change.first >= index.size()) return SAR_INVALIDPARAMERR;
    low = std::min<unsigned int>(low, change.first);
    high = std::max<unsigned int>(high, change.first);
    index[change.first] = change.second;
  }
  // Example: changes at slots 5 and 2 write bytes 2..5 at offset 2. Slots 3 and 4 are written back
  // as they were just read.
  const std::vector<unsigned char> bytes(index.begin() + low, index.begin() + high + 1);
  return CStoreFileMass1::WriteIndex(Ctx(), kind, low, bytes);
}

void CApplicationMass1::ReserveSlot(unsigned char kind, unsigned char slot) {
  m_reserved.emplace_back(kind, slot);
}

void CApplicationMass1::UnreserveSlot(unsigned char kind, unsigned char slot) {
  const auto it = std::find(m_reserved.begin(), m_reserved.end(), std::make_pair(kind, slot));
  if (it != m_reserved.end()) m_reserved.erase(it);
}

void CApplicationMass1::AddObject(CBaseObjAppBase* object) {
  // Only the handle is stored, so an object that has ended leaves a stale entry that GetObjects
  // filters out.
  if (object != nullptr) m_objects.push_back(object->GetSafeHandle());
}

std::vector<CBaseObjAppBase*> CApplicationMass1::GetObjects() const {
  std::vector<CBaseObjAppBase*> out;
  for (uint32_t handle : m_objects) {
    // An entry is skipped when its handle no longer resolves, when the object belongs to another
    // application, or when its reference count is 0.
    auto* object = FindInstanceByHandleAs<CBaseObjAppBase>(HandleFromSafeHandle(handle));
    if (object != nullptr && object->GetApp() == this && object->GetRefCount() > 0) out.push_back(object);
  }
  return out;
}

CBaseObjAppBase* CApplicationMass1::FindBySlot(unsigned char kind, unsigned char slot) const {
  // kNoSlot marks an object that has no committed slot, so it never matches.
  if (slot == PropertyMass1::kNoSlot) return nullptr;
  for (CBaseObjAppBase* object : GetObjects()) {
    const PropertyMass1* prop = PropertyOfMass1(object);
    if (prop != nullptr && prop->GetKind() == kind && prop->GetSlot() == slot) return object;
  }
  return nullptr;
}
