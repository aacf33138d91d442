/*
 * Stores family-1 objects as two files per slot, an attribute record and a value, and commits them
 * through the application's index for the object's kind. Save behaviours write pieces into a
 * pending slot reserved by EnsurePendingSlot. SaveIndexFile or SaveTogether then sends one
 * CommitIndex that marks the pending slot with the object type and zeroes the old slot, after
 * which FinishCommit swaps the slot numbers and deletes the old files. Load and delete behaviours
 * only act when the object has a slot (GetSlot). The PropertyMass1 of each object carries the
 * slot, pending slot, kind and application that every step shares, so piece writes must come
 * before the index commit.
 */
#include "BehavorObjectMass1.h"

#include <cstring>

#include "BehavorObject.h"
#include "CApplicationMass1.h"
#include "CAttribute.h"
#include "CAttributeList.h"
#include "CObjectFileMass1.h"
#include "CObjectKeys.h"
#include "CPkcsBase.h"
#include "CPkcsStorage.h"
#include "CStoreFileMass1.h"
#include "PropertyMass1.h"
#include "skf.h"

namespace {

// Sub-file selectors for GetObjectFileID: 0 is a slot's attribute record, 1 its value file.
constexpr unsigned char kAttrPiece = 0;
constexpr unsigned char kValuePiece = 1;

// Appends v as four bytes, most significant first; for example 256 gives 00 00 01 00.
void PutBe32(std::vector<unsigned char>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// Inverse of PutBe32; callers check that four bytes are present (size() >= 4) before calling.
uint32_t GetBe32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The property and the device context of a family-1 object, or an error.
struct Place {
  PropertyMass1* prop = nullptr;
  ApduContext* ctx = nullptr;
};

// Follows object to its family-1 property, then its application, then the device context; a null
// at any link gives SAR_INVALIDHANDLEERR, so callers use both pointers only after SAR_OK.
unsigned int PlaceOf(const CPkcsBase* object, Place* place) {
  place->prop = PropertyOfMass1(object);
  if (place->prop == nullptr || place->prop->GetApp() == nullptr) return SAR_INVALIDHANDLEERR;
  place->ctx = place->prop->GetApp()->Ctx();
  return place->ctx != nullptr ? SAR_OK : SAR_INVALIDHANDLEERR;
}

// Writes into the pending slot, reserving one first if needed, so the files of the slot the index
// points at are never overwritten before the commit; the access bytes come from AccessOf.
unsigned int WritePiece(CPkcsBase* object, unsigned char sub, const std::vector<unsigned char>& data) {
  unsigned int r = mass1_storage::EnsurePendingSlot(object);
  if (r != 0) return r;
  Place place;
  r = PlaceOf(object, &place);
  if (r != 0) return r;
  unsigned char read = 0, write = 0;
  mass1_storage::AccessOf(object, sub, &read, &write);
  // The two-argument GetObjectFileID names the pending slot explicitly, unlike the one-argument
  // form used for reads and deletes.
  const unsigned short fid = place.prop->GetObjectFileID(place.prop->GetPendingSlot(), sub);
  return CStoreFileMass1::WriteNew(place.ctx, fid, data, read, write);
}

// An object with no slot gives SAR_FILE_NOT_EXIST without any device traffic.
unsigned int ReadPiece(const CPkcsBase* object, unsigned char sub, std::vector<unsigned char>& out) {
  Place place;
  unsigned int r = PlaceOf(object, &place);
  if (r != 0) return r;
  if (place.prop->GetSlot() == PropertyMass1::kNoSlot) return SAR_FILE_NOT_EXIST;
  return CStoreFileMass1::Read(place.ctx, place.prop->GetObjectFileID(sub), out);
}

// An object with no slot succeeds at once, so delete behaviours may run on an object that was
// never saved.
unsigned int DeletePiece(const CPkcsBase* object, unsigned char sub) {
  Place place;
  unsigned int r = PlaceOf(object, &place);
  if (r != 0) return r;
  if (place.prop->GetSlot() == PropertyMass1::kNoSlot) return SAR_OK;
  return CStoreFileMass1::Remove(place.ctx, place.prop->GetObjectFileID(sub));
}

}  // namespace

namespace mass1_storage {

// Both bytes start as anyone; a data file takes its write right for both pieces and its read right
// only for the value piece. Other objects change only the write byte, to user when the attribute
// list marks them private; a null object keeps anyone for both.
void AccessOf(const CPkcsBase* object, unsigned char sub, unsigned char* read, unsigned char* write) {
  *read = CStoreFileMass1::kAccessAnyone;
  *write = CStoreFileMass1::kAccessAnyone;
  if (const auto* file = dynamic_cast<const CObjectFileBase*>(object)) {
    // The file's own rights guard its content; its description is read by anyone (the file
    // is listed before login) and changed only by those who may write the file.
    const unsigned char w = static_cast<unsigned char>(file->GetWriteRight());
    *write = w;
    if (sub == kValuePiece) *read = static_cast<unsigned char>(file->GetReadRight());
    return;
  }
  const CAttributeList* attrs = object != nullptr ? object->GetAttrList() : nullptr;
  if (attrs != nullptr && attrs->IsPrivateObj()) *write = CStoreFileMass1::kAccessUser;
}

// Returns at once when a pending slot exists, so every piece write of one save shares a single
// slot. Otherwise it asks for one free slot of the object's kind and reserves it until
// FinishCommit or DropPendingSlot releases it.
unsigned int EnsurePendingSlot(CPkcsBase* object) {
  PropertyMass1* prop = PropertyOfMass1(object);
  if (prop == nullptr || prop->GetApp() == nullptr) return SAR_INVALIDHANDLEERR;
  if (prop->GetPendingSlot() != PropertyMass1::kNoSlot) return SAR_OK;
  std::vector<unsigned char> slots;
  const unsigned int r = prop->GetApp()->GetEmptyObjIndex(slots, 1, prop->GetKind());
  if (r != 0) return r;
  prop->SetPendingSlot(slots[0]);
  prop->GetApp()->ReserveSlot(prop->GetKind(), slots[0]);
  return SAR_OK;
}

// A null object or storage gives SAR_FAIL with nothing dropped; any other failure drops the
// pending slot and the pieces already written there.
unsigned int Save(CPkcsBase* object) {
  CPkcsStorage* storage = object != nullptr ? object->GetStorage() : nullptr;
  if (storage == nullptr) return SAR_FAIL;
  const unsigned int r = storage->Save();
  if (r != 0) DropPendingSlot(object);
  return r;
}

// An object with no pending slot is left alone; otherwise its files are removed before the
// reservation is released and the pending slot cleared.
void DropPendingSlot(CPkcsBase* object) {
  PropertyMass1* prop = PropertyOfMass1(object);
  if (prop == nullptr || prop->GetPendingSlot() == PropertyMass1::kNoSlot) return;
  const unsigned char slot = prop->GetPendingSlot();
  RemoveSlotFiles(object, slot);
  if (prop->GetApp() != nullptr) prop->GetApp()->UnreserveSlot(prop->GetKind(), slot);
  prop->SetPendingSlot(PropertyMass1::kNoSlot);
}

// Returns silently without a place or with kNoSlot; both Remove results are ignored, so a piece
// that was never written does not stop the other.
void RemoveSlotFiles(CPkcsBase* object, unsigned char slot) {
  Place place;
  if (PlaceOf(object, &place) != 0 || slot == PropertyMass1::kNoSlot) return;
  // Best effort: a file left behind sits in a free slot, which nothing reads, and is
  // replaced by the next save into that slot.
  CStoreFileMass1::Remove(place.ctx, place.prop->GetObjectFileID(slot, kAttrPiece));
  CStoreFileMass1::Remove(place.ctx, place.prop->GetObjectFileID(slot, kValuePiece));
}

// Must run only after a successful CommitIndex. Example: slot 3 with pending 5 ends as slot 5 with
// no pending slot, the reservation of 5 is released and the files of 3 are deleted.
void FinishCommit(CPkcsBase* object) {
  PropertyMass1* prop = PropertyOfMass1(object);
  if (prop == nullptr || prop->GetPendingSlot() == PropertyMass1::kNoSlot) return;
  const unsigned char old = prop->GetSlot();
  const unsigned char now = prop->GetPendingSlot();
  prop->SetSlot(now);
  prop->SetPendingSlot(PropertyMass1::kNoSlot);
  if (prop->GetApp() != nullptr) prop->GetApp()->UnreserveSlot(prop->GetKind(), now);
  // When old and new are the same slot its files are kept.
  if (old != PropertyMass1::kNoSlot && old != now) RemoveSlotFiles(object, old);
}

// Attribute load, save and delete always use the piece files, and whole-object load, save and
// delete use the generic behaviours; with file true the whole load reads attributes only.
std::unique_ptr<CPkcsStorage> MakeStorage(CPkcsBase* object, Value value, bool file) {
  auto s = std::make_unique<CPkcsStorage>();
  if (file)
    s->m_pLoad = std::make_unique<BehavorObjectLoadMass1File>(object);
  else
    s->m_pLoad = std::make_unique<BehavorObjectLoad>(object);
  s->m_pSave = std::make_unique<BehavorObjectSave>(object);
  s->m_pDelete = std::make_unique<BehavorObjectDelete>(object);
  s->m_pLoadAttr = std::make_unique<BehavorObjectLoadAttrMass1>(object);
  s->m_pSaveAttr = std::make_unique<BehavorObjectSaveAttrMass1>(object);
  s->m_pDeleteAttr = std::make_unique<BehavorObjectDeleteAttrMass1>(object);
  // kNone sets no value behaviour and kKeyPair only a delete, so the m_pSaveValue check in
  // SaveTogether skips their value write.
  switch (value) {
    case Value::kNone:
      break;
    case Value::kPlain:
      s->m_pLoadValue = std::make_unique<BehavorObjectLoadValueMass1>(object);
      s->m_pSaveValue = std::make_unique<BehavorObjectSaveValueMass1>(object);
      s->m_pDeleteValue = std::make_unique<BehavorObjectDeleteValueMass1>(object);
      break;
    case Value::kEccPub:
      s->m_pLoadValue = std::make_unique<BehavorObjectLoadValueMass1ECCPub>(object);
      s->m_pSaveValue = std::make_unique<BehavorObjectSaveValueMass1ECCPub>(object);
      s->m_pDeleteValue = std::make_unique<BehavorObjectDeleteValueMass1>(object);
      break;
    case Value::kRsaPub:
      s->m_pLoadValue = std::make_unique<BehavorObjectLoadValueMass1RSAPub>(object);
      s->m_pSaveValue = std::make_unique<BehavorObjectSaveValueMass1RSAPub>(object);
      s->m_pDeleteValue = std::make_unique<BehavorObjectDeleteValueMass1>(object);
      break;
    case Value::kKeyPair:
      // The pair is made on the card into the pending slot's value file; it never moves.
      s->m_pDeleteValue = std::make_unique<BehavorObjectDeleteValueMass1>(object);
      break;
  }
  s->m_pSaveIndexFile = std::make_unique<BehavorObjectSaveIndexFileMass1>(object);
  s->m_pDeleteIndexFile = std::make_unique<BehavorObjectDeleteIndexFileMass1>(object);
  return s;
}

}  // namespace mass1_storage

// Parses the stored record into the attribute list; any parse error becomes SAR_FAIL, and an
// object with no slot gives SAR_FILE_NOT_EXIST from ReadPiece.
unsigned int BehavorObjectLoadAttrMass1::LoadAttr() {
  std::vector<unsigned char> record;
  const unsigned int r = ReadPiece(m_pObject, kAttrPiece, record);
  if (r != 0) return r;
  CAttributeList* attrs = m_pObject->GetAttrList();
  if (attrs == nullptr) return SAR_FAIL;
  return attrs->PasteObjectFromContent(record) == CKR_OK ? SAR_OK : SAR_FAIL;
}

// Serialises the list through the object's content copier; a record over 0xFFFF bytes is refused
// before any slot is reserved.
unsigned int BehavorObjectSaveAttrMass1::SaveAttr() {
  const CAttributeList* attrs = m_pObject->GetAttrList();
  if (attrs == nullptr) return SAR_FAIL;
  std::vector<unsigned char> record;
  if (attrs->CopyObjectToContent(m_pObject->GetContentCopier(), record) != CKR_OK) return SAR_FAIL;
  if (record.size() > 0xFFFF) return SAR_INDATALENERR;
  return WritePiece(m_pObject, kAttrPiece, record);
}

unsigned int BehavorObjectDeleteAttrMass1::DeleteAttr() { return DeletePiece(m_pObject, kAttrPiece); }

// Without CKA_VALUE out stays empty and the call still succeeds, so an empty value piece is
// written.
unsigned int BehavorObjectSaveValueMass1::Stored(std::vector<unsigned char>& out) const {
  const CAttributeList* attrs = m_pObject->GetAttrList();
  const CAttribute* value = attrs != nullptr ? attrs->FindAttribute(CKA_VALUE) : nullptr;
  if (value != nullptr) out = value->GetValueBYTE();
  return SAR_OK;
}

// Keeps only the last n = BitLen / 8 bytes of each coordinate field. Example: BitLen 256 gives n
// 32 and a 68-byte record (4 + 32 + 32); zero or a length wider than the field gives
// SAR_KEYINFOTYPEERR.
unsigned int BehavorObjectSaveValueMass1ECCPub::Stored(std::vector<unsigned char>& out) const {
  auto* key = dynamic_cast<const CObjectKeyPubECCBase*>(m_pObject);
  if (key == nullptr) return SAR_FAIL;
  Struct_ECCPUBLICKEYBLOB blob;
  const unsigned int r = key->Export(&blob);
  if (r != 0) return r;
  const size_t n = blob.BitLen / 8, field = sizeof blob.XCoordinate;
  if (n == 0 || n > field) return SAR_KEYINFOTYPEERR;
  PutBe32(out, blob.BitLen);
  out.insert(out.end(), blob.XCoordinate + field - n, blob.XCoordinate + field);
  out.insert(out.end(), blob.YCoordinate + field - n, blob.YCoordinate + field);
  return SAR_OK;
}

// The last n bytes of the modulus field, then the whole exponent field; with the four-byte
// exponent field, BitLen 2048 gives 4 + 256 + 4 = 264 bytes.
unsigned int BehavorObjectSaveValueMass1RSAPub::Stored(std::vector<unsigned char>& out) const {
  auto* key = dynamic_cast<const CObjectKeyPubRSABase*>(m_pObject);
  if (key == nullptr) return SAR_FAIL;
  Struct_RSAPUBLICKEYBLOB blob;
  const unsigned int r = key->Export(&blob);
  if (r != 0) return r;
  const size_t n = blob.BitLen / 8, field = sizeof blob.Modulus;
  if (n == 0 || n > field) return SAR_KEYINFOTYPEERR;
  PutBe32(out, blob.BitLen);
  out.insert(out.end(), blob.Modulus + field - n, blob.Modulus + field);
  out.insert(out.end(), blob.PublicExponent, blob.PublicExponent + sizeof blob.PublicExponent);
  return SAR_OK;
}

// Encoding comes from the virtual Stored, so subclasses change only the stored form; the size
// limit is the same as for SaveAttr.
unsigned int BehavorObjectSaveValueMass1::SaveValue() {
  std::vector<unsigned char> stored;
  const unsigned int r = Stored(stored);
  if (r != 0) return r;
  if (stored.size() > 0xFFFF) return SAR_INDATALENERR;
  return WritePiece(m_pObject, kValuePiece, stored);
}

// Replaces CKA_VALUE with the bytes as read, with no length check.
unsigned int BehavorObjectLoadValueMass1::Take(const std::vector<unsigned char>& stored) {
  CAttributeList* attrs = m_pObject->GetAttrList();
  if (attrs == nullptr) return SAR_FAIL;
  attrs->SetAttributeBYTE(CKA_VALUE, stored);
  return SAR_OK;
}

// The record must be exactly 4 + 2n bytes with bits a multiple of 8, else SAR_FAIL. Each
// coordinate is copied right-aligned into the zeroed blob, so BitLen 256 fills the last 32 bytes
// of each field and leaves the leading bytes zero.
unsigned int BehavorObjectLoadValueMass1ECCPub::Take(const std::vector<unsigned char>& stored) {
  auto* key = dynamic_cast<CObjectKeyPubECCBase*>(m_pObject);
  if (key == nullptr || stored.size() < 4) return SAR_FAIL;
  const uint32_t bits = GetBe32(stored.data());
  Struct_ECCPUBLICKEYBLOB blob{};
  const size_t n = bits / 8, field = sizeof blob.XCoordinate;
  if (bits % 8 != 0 || n == 0 || n > field || stored.size() != 4 + 2 * n) return SAR_FAIL;
  blob.BitLen = bits;
  std::memcpy(blob.XCoordinate + field - n, stored.data() + 4, n);
  std::memcpy(blob.YCoordinate + field - n, stored.data() + 4 + n, n);
  return key->Import(&blob);
}

// The record must be exactly 4 + n + the exponent field size; AlgID is set to SGD_RSA because the
// stored form does not carry it.
unsigned int BehavorObjectLoadValueMass1RSAPub::Take(const std::vector<unsigned char>& stored) {
  auto* key = dynamic_cast<CObjectKeyPubRSABase*>(m_pObject);
  if (key == nullptr || stored.size() < 4) return SAR_FAIL;
  const uint32_t bits = GetBe32(stored.data());
  Struct_RSAPUBLICKEYBLOB blob{};
  const size_t n = bits / 8, field = sizeof blob.Modulus, e = sizeof blob.PublicExponent;
  if (bits % 8 != 0 || n == 0 || n > field || stored.size() != 4 + n + e) return SAR_FAIL;
  blob.AlgID = SGD_RSA;
  blob.BitLen = bits;
  std::memcpy(blob.Modulus + field - n, stored.data() + 4, n);
  std::memcpy(blob.PublicExponent, stored.data() + 4 + n, e);
  return key->Import(&blob);
}

// A read error returns before Take runs, so the object's value stays as it was.
unsigned int BehavorObjectLoadValueMass1::LoadValue() {
  std::vector<unsigned char> stored;
  const unsigned int r = ReadPiece(m_pObject, kValuePiece, stored);
  if (r != 0) return r;
  return Take(stored);
}

unsigned int BehavorObjectDeleteValueMass1::DeleteValue() { return DeletePiece(m_pObject, kValuePiece); }

// With nothing pending and a slot already committed it returns SAR_OK; with neither, a slot is
// reserved so that an object with no pieces still gets an index entry.
unsigned int BehavorObjectSaveIndexFileMass1::SaveIndexFile() {
  PropertyMass1* prop = PropertyOfMass1(m_pObject);
  if (prop == nullptr || prop->GetApp() == nullptr) return SAR_INVALIDHANDLEERR;
  // Nothing written since the last commit: the index already holds the object.
  if (prop->GetPendingSlot() == PropertyMass1::kNoSlot) {
    if (prop->GetSlot() != PropertyMass1::kNoSlot) return SAR_OK;
    const unsigned int r = mass1_storage::EnsurePendingSlot(m_pObject);
    if (r != 0) return r;
  }
  // Each pair is a slot and its new index byte. Example: an object in slot 2 saved into pending 6
  // sends (6, type) and (2, 0) in one CommitIndex.
  std::vector<std::pair<unsigned char, unsigned char>> changes;
  changes.emplace_back(prop->GetPendingSlot(), static_cast<unsigned char>(m_pObject->GetObjectType()));
  if (prop->GetSlot() != PropertyMass1::kNoSlot) changes.emplace_back(prop->GetSlot(), 0);
  const unsigned int r = prop->GetApp()->CommitIndex(prop->GetKind(), changes);
  if (r != 0) {
    // The write may have reached the key with its answer lost: the new files stay (in a
    // free slot they are never read), only the reservation goes.
    prop->GetApp()->UnreserveSlot(prop->GetKind(), prop->GetPendingSlot());
    prop->SetPendingSlot(PropertyMass1::kNoSlot);
    return r;
  }
  mass1_storage::FinishCommit(m_pObject);
  return SAR_OK;
}

// Zeroes only the index byte; the slot number and the files are left as they are. An object with
// no slot succeeds at once.
unsigned int BehavorObjectDeleteIndexFileMass1::DeleteIndexFile() {
  PropertyMass1* prop = PropertyOfMass1(m_pObject);
  if (prop == nullptr || prop->GetApp() == nullptr) return SAR_INVALIDHANDLEERR;
  if (prop->GetSlot() == PropertyMass1::kNoSlot) return SAR_OK;
  return prop->GetApp()->CommitIndex(prop->GetKind(), {{prop->GetSlot(), 0}});
}

// Whole-object load runs only LoadAttr; the value is read later, through LoadValue in FileRead.
unsigned int BehavorObjectLoadMass1File::Load() {
  CPkcsStorage* s = m_pObject != nullptr ? m_pObject->GetStorage() : nullptr;
  return s != nullptr ? s->LoadAttr() : SAR_FAIL;
}

namespace mass1_storage {

// Phase one writes each object's pieces into its pending slot and, at the first failure, drops
// every pending slot in save, including ones reserved before this call. Phase two sends one
// CommitIndex using the kind of the last saved object, or kKindObject when save is empty. Slots
// are swapped and files removed only after that commit succeeds.
unsigned int SaveTogether(CApplicationMass1* app, const std::vector<CPkcsBase*>& save,
                          const std::vector<CPkcsBase*>& drop) {
  if (app == nullptr) return SAR_INVALIDHANDLEERR;
  auto abandon = [&save]() {
    for (CPkcsBase* object : save) DropPendingSlot(object);
  };
  unsigned char kind = PropertyMass1::kKindObject;
  for (CPkcsBase* object : save) {
    PropertyMass1* prop = PropertyOfMass1(object);
    CPkcsStorage* storage = object->GetStorage();
    unsigned int r = prop != nullptr && storage != nullptr ? EnsurePendingSlot(object) : SAR_FAIL;
    if (r == 0) kind = prop->GetKind();
    if (r == 0 && storage->m_pSaveAttr) r = storage->SaveAttr();
    if (r == 0 && storage->m_pSaveValue) r = storage->SaveValue();
    if (r != 0) {
      abandon();
      return r;
    }
  }
  // New slots get the object type, and the old slots of saved objects and the slots of dropped
  // objects get 0, all in one index write.
  std::vector<std::pair<unsigned char, unsigned char>> changes;
  for (CPkcsBase* object : save) {
    const PropertyMass1* prop = PropertyOfMass1(object);
    changes.emplace_back(prop->GetPendingSlot(), static_cast<unsigned char>(object->GetObjectType()));
    if (prop->GetSlot() != PropertyMass1::kNoSlot) changes.emplace_back(prop->GetSlot(), 0);
  }
  for (CPkcsBase* object : drop) {
    const PropertyMass1* prop = PropertyOfMass1(object);
    if (prop != nullptr && prop->GetSlot() != PropertyMass1::kNoSlot) changes.emplace_back(prop->GetSlot(), 0);
  }
  const unsigned int r = app->CommitIndex(kind, changes);
  if (r != 0) {
    // The write may have reached the key with its answer lost: the files stay.
    for (CPkcsBase* object : save) {
      PropertyMass1* prop = PropertyOfMass1(object);
      app->UnreserveSlot(prop->GetKind(), prop->GetPendingSlot());
      prop->SetPendingSlot(PropertyMass1::kNoSlot);
    }
    return r;
  }
  for (CPkcsBase* object : save) FinishCommit(object);
  // RemoveSlotFiles ignores kNoSlot, so a dropped object that was never committed only has its
  // slot reset.
  for (CPkcsBase* object : drop) {
    PropertyMass1* prop = PropertyOfMass1(object);
    if (prop == nullptr) continue;
    RemoveSlotFiles(object, prop->GetSlot());
    prop->SetSlot(PropertyMass1::kNoSlot);
  }
  return SAR_OK;
}

}  // namespace mass1_storage
