/*
 * Implements the family-0 application on a card with a file system. It finds its DF from the MF,
 * either the fixed default DF or one named by a directory record. It then reads a fixed-size index
 * of object entries, builds each stored object through the family factory, and reconciles
 * containers with the keys and certificates they name. It also hands out free index slots and file
 * identifiers, keeping them reserved until released so two creations in progress cannot both get
 * them. Objects are tracked by safe handle and filtered to live ones on every GetObjects call.
 */
#include "CApplicationMass0.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "BehavorAppFileMass0.h"
#include "BehavorAppMass0.h"
#include "BehavorAppPINMass0.h"
#include "CAtttibuteContentBase.h"
#include "CAttributeList.h"
#include "CBaseObjAppBase.h"
#include "CObjectContainerMass0.h"
#include "CPkcsStorage.h"
#include "CStoreFileMass0.h"
#include "CUKeyMass0Base.h"
#include "FactoryApplicationMass0.h"
#include "PropertyMass0.h"
#include "SkfGuard.h"
#include "SkfTrace.h"
#include "skf.h"

namespace {

constexpr unsigned int kEntry = PropertyMass0::kEntrySize;

// Byte 1 of an entry is the in-use flag; only the value 1 counts, so a blank 0xFF entry is free.
bool InUse(const unsigned char* entry) { return entry[1] == 1; }

bool IsPrivateKind(unsigned char kind) { return kind == PropertyMass0::kRsaPrv || kind == PropertyMass0::kEccPrv; }

}  // namespace

CApplicationMass0Base::CApplicationMass0Base(CUKeyMass0VOKBase* ukey, bool slot)
    : CApplicationBase(ukey), m_pUKeyMass0(ukey), m_slot(slot) {}

CApplicationMass0Base::~CApplicationMass0Base() = default;

CUKeyMass0VOKBase* CApplicationMass0Base::GetUKeyMass0() const {
  // Null once the device has ended, so callers never reach the family-specific pointer of a freed
  // device.
  return GetUKey() != nullptr ? m_pUKeyMass0 : nullptr;
}

std::string CApplicationMass0Base::DFName() const {
  char name[32];
  // Upper-case hexadecimal without leading zeros: a DF id of 0x1A gives "DEVAPI_DF1A".
  std::snprintf(name, sizeof name, "DEVAPI_DF%X", static_cast<unsigned int>(m_dfid));
  return name;
}

unsigned int CApplicationMass0Base::LoadAppInfo() {
  CUKeyMass0VOKBase* ukey = GetUKeyMass0();
  if (ukey == nullptr || ukey->GetApduMass0VOK() == nullptr) return SAR_INVALIDPARAMERR;
  // The MF is selected first, so the directory file is read from the root.
  unsigned int r = CStoreFileMass0::Select(ukey, CStoreFileMass0::kMF);
  if (r != 0) return r;
  const std::string name = GetAppName();
  // The comparison is case-sensitive, unlike FindAppByAppName: only exactly "Default" takes the
  // fixed DF without reading the directory.
  if (name == "Default") {
    m_dfid = kDefaultDF;
    return SAR_OK;
  }
  std::vector<unsigned char> dir;
  r = CStoreFileMass0::ReadWhole(ukey, CStoreFileMass0::kAppDir, dir);
  if (r != 0) return r;
  // Record i names DF kFirstDF + i. The loop ends at kRecordCount or at the last whole record, so
  // a short directory file reads no partial record. Records that begin with 0 or 0xFF are empty.
  for (unsigned int i = 0; i < kRecordCount && (i + 1) * kRecordSize <= dir.size(); ++i) {
    const char* rec = reinterpret_cast<const char*>(dir.data() + i * kRecordSize);
    if (rec[0] == '\0' || static_cast<unsigned char>(rec[0]) == 0xFF) continue;
    // strnlen bounds the name by the record size, so a record filled to its end without a NUL
    // still compares correctly.
    if (std::string(rec, strnlen(rec, kRecordSize)) != name) continue;
    m_dfid = static_cast<unsigned short>(kFirstDF + i);
    return SAR_OK;
  }
  return SAR_APPLICATION_NOT_EXISTS;
}

unsigned int CApplicationMass0Base::SelectDF() {
  CUKeyBase* ukey = GetUKey();
  if (ukey == nullptr) return SAR_INVALIDHANDLEERR;
  if (m_dfid == 0) return SAR_APPLICATION_NOT_EXISTS;
  std::vector<unsigned char> fci;
  unsigned int r = CStoreFileMass0::Select(ukey, m_dfid, &fci);
  // On failure it selects the MF and tries the DF once more; that second result decides.
  if (r != 0) {
    r = CStoreFileMass0::Select(ukey, CStoreFileMass0::kMF);
    if (r == 0) r = CStoreFileMass0::Select(ukey, m_dfid, &fci);
  }
  if (r != 0) return r;
  // The card names its DFs "DEVAPI_DF<id>": a DF the card names otherwise is no
  // application of ours (a response without a name says nothing either way).
  const std::string text(fci.begin(), fci.end());
  const size_t at = text.find("DEVAPI_DF");
  if (at == std::string::npos) return SAR_OK;
  const std::string own = DFName();
  if (text.compare(at, own.size(), own) != 0) return SAR_APPLICATION_NOT_EXISTS;
  const size_t after = at + own.size();
  // Example: with own name DEVAPI_DF1A, an FCI holding DEVAPI_DF1A passes. DEVAPI_DF1B fails the
  // compare, and DEVAPI_DF1A3 fails because a hex digit follows, so only the whole identifier
  // matches.
  if (after < text.size() && std::isxdigit(static_cast<unsigned char>(text[after]))) return SAR_APPLICATION_NOT_EXISTS;
  return SAR_OK;
}

unsigned int CApplicationMass0Base::ReadIndex(std::vector<unsigned char>& out) {
  out.clear();
  unsigned int r = SelectDF();
  if (r != 0) return r;
  r = CStoreFileMass0::ReadWhole(GetUKey(), CStoreFileMass0::kIndexFile, out);
  // A DF without an index file reads as an empty index, not as an error.
  if (r == SAR_FILE_NOT_EXIST) {
    out.clear();
    return SAR_OK;
  }
  return r;
}

unsigned int CApplicationMass0Base::WriteEntry(unsigned char slot, const unsigned char* entry) {
  unsigned int r = SelectDF();
  if (r != 0) return r;
  CUKeyBase* ukey = GetUKey();
  unsigned int size = 0;
  r = CStoreFileMass0::SelectEF(ukey, CStoreFileMass0::kIndexFile, &size);
  // The first write to a DF creates the index with every slot blank (0xFF).
  if (r == SAR_FILE_NOT_EXIST) {
    const std::vector<unsigned char> blank(kIndexSlots * kEntry, 0xFF);
    r = CStoreFileMass0::WriteNew(ukey, CStoreFileMass0::kIndexFile, blank, CStoreFileMass0::kAccessAnyone,
                                  CStoreFileMass0::kAccessAnyone);
    if (r != 0) return r;
    size = static_cast<unsigned int>(blank.size());
  }
  // Any other select error stops here.
  if (r != 0) return r;
  if ((slot + 1u) * kEntry > size) return SAR_NO_ROOM;
  // Example: slot 3 needs the file to reach 4 * kEntry bytes; a smaller index gives SAR_NO_ROOM
  // instead of growing.
  return CStoreFileMass0::Write(ukey, slot * kEntry, std::vector<unsigned char>(entry, entry + kEntry));
}

unsigned int CApplicationMass0Base::LoadObj() {
  std::vector<unsigned char> index;
  unsigned int r = ReadIndex(index);
  if (r != 0) return r;
  // Stops at the end of the index or at kNoSlot, since that value marks the absence of a slot and
  // cannot be a real one.
  for (unsigned int slot = 0; (slot + 1) * kEntry <= index.size() && slot < PropertyMass0::kNoSlot; ++slot) {
    const unsigned char* e = index.data() + slot * kEntry;
    if (!InUse(e)) continue;
    CBaseObjAppBase* object = FactoryApplicationMass0::CreateObject(this, e[0]);
    if (object == nullptr) {
      QK_INFO << "family-0 index slot " << slot << ": unknown kind " << unsigned{e[0]};
      continue;
    }
    PropertyMass0* prop = PropertyOfMass0(object);
    PropertyMass0::Entry entry;
    std::copy(e, e + kEntry, entry.begin());
    prop->SetEntry(entry);
    prop->SetSlot(static_cast<unsigned char>(slot));
    // Each object built here gets one reference, which a failed load or DropUnnamed gives back
    // with Release.
    object->AddRef();
    if (e[0] == PropertyMass0::kRsaPub || e[0] == PropertyMass0::kRsaPrv)
      object->GetAttrList()->SetAttributeULONG(CKA_MODULUS_BITS, prop->GetKeyBytes() * 8);
    // Private keys are registered but not read here; LoadPrivateKeys reads them later.
    if (IsPrivateKind(e[0])) continue;
    const unsigned int loaded = object->GetStorage()->Load();
    if (loaded == 0) {
      if (auto* con = dynamic_cast<CObjectContainerMass0*>(object)) con->NameFromAttributes();
    } else {
      QK_INFO << "family-0 index slot " << slot << ": not loaded, " << loaded;
      // A failed load gives back the reference, so the object is not kept; loading continues with
      // the next slot.
      object->Release();
    }
  }
  // Keys and certificates no container names were left by saves cut off before the
  // container's record named them: they are not shown, and their entries are taken over.
  // "Default" first gives containers what the labels name; its private keys show their
  // labels only once loaded, after the user PIN.
  ContainerAdjust();
  // The flag is false only for "Default".
  DropUnnamed(!IsDefault());
  // Failures of single objects never fail Open; only errors in reading the index do.
  return SAR_OK;
}

bool CApplicationMass0Base::IsDefault() const {
  const char* name = GetAppName();
  return name != nullptr && std::strcmp(name, "Default") == 0;
}

void CApplicationMass0Base::DropUnnamed(bool privateKeys) {
  std::vector<unsigned char> named;
  // The first pass collects every slot a container names, so the second pass can recognise the
  // objects no container names.
  for (CBaseObjAppBase* object : GetObjects())
    if (auto* con = dynamic_cast<CObjectContainerMass0*>(object))
      for (CBaseObjAppBase* member : con->GetMembers()) named.push_back(PropertyOfMass0(member)->GetSlot());
  for (CBaseObjAppBase* object : GetObjects()) {
    const PropertyMass0* prop = PropertyOfMass0(object);
    // Containers are never dropped, and objects without a family-0 property are skipped.
    if (prop == nullptr || prop->GetKind() == PropertyMass0::kContainer) continue;
    if (!privateKeys && IsPrivateKind(prop->GetKind())) continue;
    if (std::find(named.begin(), named.end(), prop->GetSlot()) == named.end()) object->Release();
  }
}

unsigned int CApplicationMass0Base::LoadPrivateKeys() {
  for (CBaseObjAppBase* object : GetObjects()) {
    const PropertyMass0* prop = PropertyOfMass0(object);
    // Only private keys with a real slot are read. The first load failure ends the call and leaves
    // the later keys unread.
    if (prop == nullptr || !IsPrivateKind(prop->GetKind()) || prop->GetSlot() == PropertyMass0::kNoSlot) continue;
    const unsigned int r = object->GetStorage()->Load();
    if (r != 0) return r;
  }
  // "Default" reconciles again now that the private keys' labels can be read, then drops the
  // private keys still unnamed.
  if (IsDefault()) {
    ContainerAdjust();
    DropUnnamed(true);
  }
  return SAR_OK;
}

unsigned int CApplicationMass0Base::CheckIndex(unsigned char slot) const {
  // This checks the loaded objects, not the card's index: a slot that is written but not loaded
  // reports SAR_FAIL.
  return FindBySlot(slot) != nullptr ? SAR_OK : SAR_FAIL;
}

unsigned int CApplicationMass0Base::NamedSlots(const std::vector<unsigned char>& index, std::vector<unsigned char>& named) {
  named.clear();
  CUKeyBase* ukey = GetUKey();
  for (size_t at = 0; at + kEntry <= index.size(); at += kEntry) {
    const unsigned char* e = index.data() + at;
    if (!InUse(e) || e[0] != PropertyMass0::kContainer) continue;
    // Entry bytes 6-7 and 10-11 are little-endian. Here they give the container record's file id
    // and the length to read.
    const unsigned short fid = static_cast<unsigned short>(e[6] | (e[7] << 8));
    const unsigned int len = e[10] | (e[11] << 8);
    std::vector<unsigned char> record;
    unsigned int r = CStoreFileMass0::Select(ukey, fid);
    if (r == 0) r = CStoreFileMass0::Read(ukey, 0, len, record);
    if (r != 0) return r;
    CAttributeList attrs(&CAttributeContentMass0::Instance());
    if (attrs.PasteObjectFromContent(record) != CKR_OK) return SAR_FAIL;
    // The public and private roles have places 0 and 1, certificates 0 to 2. A value at or above
    // kNoSlot means the place is unset.
    for (auto role : {CObjectContainerMass0::kPub, CObjectContainerMass0::kPrv, CObjectContainerMass0::kCert})
      for (unsigned int i : {0u, 1u, 2u}) {
        if (role != CObjectContainerMass0::kCert && i == 2) continue;
        const CK_ULONG v = attrs.GetUlongAttr(CObjectContainerMass0::SlotAttr(role, i));
        if (v < PropertyMass0::kNoSlot) named.push_back(static_cast<unsigned char>(v));
      }
  }
  return SAR_OK;
}

unsigned int CApplicationMass0Base::GetEmptyIndex(std::vector<unsigned char>& out, unsigned int count) {
  out.clear();
  std::vector<unsigned char> index;
  unsigned int r = ReadIndex(index);
  if (r != 0) return r;
  // An index not made yet is made with kIndexSlots entries.
  const unsigned int slots =
      std::min<unsigned int>(index.empty() ? kIndexSlots : static_cast<unsigned int>(index.size() / kEntry),
                             PropertyMass0::kNoSlot);
  auto reserved = [this](unsigned int slot) {
    return std::find(m_reservedSlots.begin(), m_reservedSlots.end(), slot) != m_reservedSlots.end();
  };
  for (unsigned int slot = 0; slot < slots && out.size() < count; ++slot) {
    // With no index yet, every slot counts as free.
    if (!index.empty() && InUse(index.data() + slot * kEntry)) continue;
    if (!reserved(slot)) out.push_back(static_cast<unsigned char>(slot));
  }
  // The second pass runs only when free slots ran short and an index exists.
  if (out.size() < count && !index.empty()) {
    // Keys and certificates no container names are left over from saves cut off before the
    // container's record named them: their entries are taken over (one write replaces them).
    std::vector<unsigned char> named;
    if (NamedSlots(index, named) == 0) {
      for (CBaseObjAppBase* object : GetObjects()) {
        const PropertyMass0* prop = PropertyOfMass0(object);
        // Slots held by live objects are protected too, even when no container names them yet.
        if (prop != nullptr && prop->GetSlot() != PropertyMass0::kNoSlot) named.push_back(prop->GetSlot());
      }
      for (unsigned int slot = 0; slot < slots && out.size() < count; ++slot) {
        const unsigned char* e = index.data() + slot * kEntry;
        if (!InUse(e) || e[0] == PropertyMass0::kContainer || reserved(slot)) continue;
        if (std::find(named.begin(), named.end(), slot) != named.end()) continue;
        if (std::find(out.begin(), out.end(), slot) == out.end()) out.push_back(static_cast<unsigned char>(slot));
      }
      // NamedSlots selected the container files, so the DF is selected again before callers write
      // to it.
      r = SelectDF();
      if (r != 0) return r;
    }
  }
  // All or nothing: when fewer than count slots are free, none is reserved.
  if (out.size() < count) {
    out.clear();
    return SAR_NO_ROOM;
  }
  std::sort(out.begin(), out.end());
  // The slots stay reserved until UnreserveSlot; a slot that is never released is not offered
  // again while this object lives.
  m_reservedSlots.insert(m_reservedSlots.end(), out.begin(), out.end());
  return SAR_OK;
}

void CApplicationMass0Base::UnreserveSlot(unsigned char slot) {
  const auto it = std::find(m_reservedSlots.begin(), m_reservedSlots.end(), slot);
  if (it != m_reservedSlots.end()) m_reservedSlots.erase(it);
}

unsigned int CApplicationMass0Base::CheckFileID(unsigned short fid) const {
  for (CBaseObjAppBase* object : GetObjects()) {
    const PropertyMass0* prop = PropertyOfMass0(object);
    if (prop != nullptr && prop->GetSlot() != PropertyMass0::kNoSlot &&
        (prop->GetAttrFileID() == fid || prop->GetValueFileID() == fid))
      return SAR_OK;
  }
  return SAR_FAIL;
}

// The base class adds no further identifiers; CApplicationMass0VOK adds those of its file
// behaviour.
void CApplicationMass0Base::FileIDsInUse(std::vector<unsigned short>&) {}

unsigned int CApplicationMass0Base::GetEmptyFileID(std::vector<unsigned short>& out, unsigned int count) {
  out.clear();
  std::vector<unsigned char> index;
  unsigned int r = ReadIndex(index);
  if (r != 0) return r;
  std::vector<unsigned short> used = m_reservedFiles;
  for (size_t at = 0; at + kEntry <= index.size(); at += kEntry) {
    if (!InUse(index.data() + at)) continue;
    // Each in-use entry holds two file ids, in bytes 6-7 and 8-9, both little-endian.
    used.push_back(static_cast<unsigned short>(index[at + 6] | (index[at + 7] << 8)));
    used.push_back(static_cast<unsigned short>(index[at + 8] | (index[at + 9] << 8)));
  }
  FileIDsInUse(used);
  // Scans upward from kFirstObjectFile to 0xFFFF and takes the first unused ids, in ascending
  // order.
  for (unsigned int fid = CStoreFileMass0::kFirstObjectFile; fid < 0x10000 && out.size() < count; ++fid) {
    if (std::find(used.begin(), used.end(), fid) != used.end()) continue;
    out.push_back(static_cast<unsigned short>(fid));
  }
  if (out.size() < count) {
    out.clear();
    return SAR_NO_ROOM;
  }
  m_reservedFiles.insert(m_reservedFiles.end(), out.begin(), out.end());
  return SAR_OK;
}

void CApplicationMass0Base::UnreserveFileID(unsigned short fid) {
  const auto it = std::find(m_reservedFiles.begin(), m_reservedFiles.end(), fid);
  if (it != m_reservedFiles.end()) m_reservedFiles.erase(it);
}

void CApplicationMass0Base::AddObject(CBaseObjAppBase* object) {
  // Stored by safe handle, with no check for duplicates: an object added twice appears twice in
  // GetObjects.
  if (object != nullptr) m_objects.push_back(object->GetSafeHandle());
}

std::vector<CBaseObjAppBase*> CApplicationMass0Base::GetObjects() const {
  std::vector<CBaseObjAppBase*> out;
  for (uint32_t handle : m_objects) {
    auto* object = FindInstanceByHandleAs<CBaseObjAppBase>(HandleFromSafeHandle(handle));
    // Leaves out ended objects, objects of another application and objects whose count has dropped
    // to 0.
    if (object != nullptr && object->GetApp() == this && object->GetRefCount() > 0) out.push_back(object);
  }
  return out;
}

CBaseObjAppBase* CApplicationMass0Base::FindBySlot(unsigned char slot) const {
  // kNoSlot never matches, so an object without a slot cannot be found by slot.
  if (slot == PropertyMass0::kNoSlot) return nullptr;
  for (CBaseObjAppBase* object : GetObjects()) {
    const PropertyMass0* prop = PropertyOfMass0(object);
    if (prop != nullptr && prop->GetSlot() == slot) return object;
  }
  return nullptr;
}

namespace {

// A byte attribute as text, without its trailing NULs.
std::string TextOf(const CAttributeList* attrs, CK_ATTRIBUTE_TYPE type) {
  const CAttribute* a = attrs->FindAttribute(type);
  if (a == nullptr) return {};
  const std::vector<unsigned char>& v = a->GetValueBYTE();
  std::string text(v.begin(), v.end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

bool SameName(const std::string& a, const std::string& b) {
  // Same length, then a byte-by-byte comparison that ignores case: "Key1" matches "KEY1".
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The key place usage attributes tell: 1 signature, 0 exchange, -1 either.
int PlaceByUsage(const CAttributeList* attrs, bool isPublic) {
  const bool sign = attrs->GetBoolAttr(isPublic ? CKA_VERIFY : CKA_SIGN);
  const bool exchange = isPublic ? attrs->GetBoolAttr(CKA_ENCRYPT) || attrs->GetBoolAttr(CKA_WRAP)
                                 : attrs->GetBoolAttr(CKA_DECRYPT) || attrs->GetBoolAttr(CKA_UNWRAP);
  // Example: CKA_SIGN true and CKA_DECRYPT false give 1; both true or both false give -1.
  if (sign != exchange) return sign ? 1 : 0;
  return -1;
}

}  // namespace

unsigned int CApplicationMass0Base::ContainerAdjust() {
  std::vector<CObjectContainerMass0*> cons;
  std::vector<unsigned char> named;
  for (CBaseObjAppBase* object : GetObjects()) {
    auto* con = dynamic_cast<CObjectContainerMass0*>(object);
    if (con == nullptr) continue;
    // Each container first drops the members whose objects are gone, so the named list holds only
    // live slots.
    con->DropMissingMembers();
    cons.push_back(con);
    for (CBaseObjAppBase* member : con->GetMembers()) named.push_back(PropertyOfMass0(member)->GetSlot());
  }
  // Outside "Default" only the pruning happens.
  if (!IsDefault()) return SAR_OK;
  using Role = CObjectContainerMass0::Role;
  for (CBaseObjAppBase* object : GetObjects()) {
    const PropertyMass0* prop = PropertyOfMass0(object);
    if (prop == nullptr || prop->GetKind() == PropertyMass0::kContainer || prop->GetSlot() == PropertyMass0::kNoSlot)
      continue;
    if (std::find(named.begin(), named.end(), prop->GetSlot()) != named.end()) continue;
    const CAttributeList* attrs = object->GetAttrList();
    const std::string label = TextOf(attrs, CKA_LABEL);
    if (label.empty()) continue;
    CObjectContainerMass0* owner = nullptr;
    for (CObjectContainerMass0* con : cons)
      if (!con->IsSpecial() && SameName(con->GetContainerName(), label)) owner = con;
    if (owner == nullptr) continue;
    const unsigned char kind = prop->GetKind();
    Role role = CObjectContainerMass0::kCert;
    // A certificate tries places 1, 0 and 2 in that order. A key with a clear usage tries only
    // that place, otherwise 1 and then 0.
    std::vector<unsigned int> places{1, 0, 2};
    if (kind != PropertyMass0::kCertificate) {
      const bool isPublic = kind == PropertyMass0::kRsaPub || kind == PropertyMass0::kEccPub;
      role = isPublic ? CObjectContainerMass0::kPub : CObjectContainerMass0::kPrv;
      const int place = PlaceByUsage(attrs, isPublic);
      places = place < 0 ? std::vector<unsigned int>{1, 0} : std::vector<unsigned int>{static_cast<unsigned int>(place)};
    }
    for (unsigned int index : places) {
      // A taken place is never overwritten; an object that finds every place taken stays unnamed.
      if (owner->GetSlotOf(role, index) != CObjectContainerMass0::kNone) continue;
      owner->SetSlotOf(role, index, prop->GetSlot());
      named.push_back(prop->GetSlot());
      // A container type other than 1 or 2 is set from the first key given: 1 for RSA, 2
      // otherwise.
      if (role != CObjectContainerMass0::kCert && owner->GetAttrList()->GetUlongAttr(CKA_CONTAINER_TYPE) != 1 &&
          owner->GetAttrList()->GetUlongAttr(CKA_CONTAINER_TYPE) != 2) {
        const bool rsa = kind == PropertyMass0::kRsaPub || kind == PropertyMass0::kRsaPrv;
        owner->GetAttrList()->SetAttributeULONG(CKA_CONTAINER_TYPE, rsa ? 1 : 2);
      }
      break;
    }
  }
  return SAR_OK;
}

unsigned int CApplicationMass0Base::ContainerEnum(char* names, unsigned int* len) {
  if (len == nullptr) return SAR_INVALIDPARAMERR;
  std::vector<char> list;
  for (CBaseObjAppBase* object : GetObjects()) {
    auto* con = dynamic_cast<CObjectContainerMass0*>(object);
    if (con == nullptr) continue;
    const std::string name = con->GetContainerName();
    // Each name is copied with its NUL and one more NUL ends the list, so "A" and "B" give
    // A\0B\0\0.
    list.insert(list.end(), name.c_str(), name.c_str() + name.size() + 1);
  }
  list.push_back('\0');
  return qk::SkfCopyOut(list.data(), list.size(), names, len);
}

CApplicationMass0VOK::CApplicationMass0VOK(CUKeyMass0VOKBase* ukey, bool slot) : CApplicationMass0Base(ukey, slot) {
  auto file = std::make_unique<BehavorAppFileMass0>(this);
  // The behaviours are installed in the constructor, before any Perform call can reach them.
  SetBehavors(std::make_unique<BehavorAppPINMass0>(this), std::move(file), std::make_unique<BehavorAppMass0>(this));
}

CApplicationMass0VOK::~CApplicationMass0VOK() = default;

void CApplicationMass0VOK::FileIDsInUse(std::vector<unsigned short>& out) {
  // Identifiers are added only when the installed file behaviour is the family-0 one; otherwise
  // nothing is added.
  if (auto* files = dynamic_cast<BehavorAppFileMass0*>(GetFileBehavor())) files->FileIDsInUse(out);
}
