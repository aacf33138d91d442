/*
 * Stores family-0 objects as files in their application's DF, with the object's PropertyMass0
 * tracking what has been written but not yet committed. SaveAttr and SaveValue each write a fresh
 * file through WriteFresh and record its identifier as pending on the property. SaveIndexFile then
 * writes the next entry into the object's slot, clears the pending state, releases the reserved
 * identifiers and deletes the files the old entry named. Callers should save through
 * mass0_storage::Save, which removes pending files when the save fails. Load and delete read the
 * attribute and value file identifiers from the entry at offsets 6 and 8.
 */
#include "BehavorObjectMass0.h"

#include <algorithm>
#include <cstring>

#include "BehavorObject.h"
#include "CApplicationMass0.h"
#include "CAttribute.h"
#include "CAttributeList.h"
#include "CObjectKeys.h"
#include "CPkcsBase.h"
#include "CPkcsStorage.h"
#include "CStoreFileMass0.h"
#include "PropertyMass0.h"
#include "skf.h"

namespace {

// The object's family-0 property, its application and that application's key, which PlaceOf
// resolves together.
struct Place {
  PropertyMass0* prop = nullptr;
  CApplicationMass0Base* app = nullptr;
  CUKeyBase* ukey = nullptr;
};

// Any missing link gives SAR_INVALIDHANDLEERR, and place may then be partly filled, so callers
// must not use it after a failure.
unsigned int PlaceOf(const CPkcsBase* object, Place* place) {
  place->prop = PropertyOfMass0(object);
  if (place->prop == nullptr || place->prop->GetApp() == nullptr) return SAR_INVALIDHANDLEERR;
  place->app = place->prop->GetApp();
  place->ukey = place->app->GetUKey();
  return place->ukey != nullptr ? SAR_OK : SAR_INVALIDHANDLEERR;
}

// Deletes a file of the application's DF, best effort: a file left behind is named by no
// entry, so nothing reads it, and the next save that takes its identifier replaces it.
void RemoveFile(const Place& place, unsigned short fid) {
  // An identifier of 0 means no file.
  if (fid == 0) return;
  // DeleteEF runs only once the application's DF is selected, and its result is ignored.
  if (place.app->SelectDF() == 0) CStoreFileMass0::DeleteEF(place.ukey, fid);
}

// Writes data into a fresh file for the object's save; *fid gets its identifier.
unsigned int WriteFresh(CPkcsBase* object, const std::vector<unsigned char>& data, unsigned short* fid) {
  Place place;
  unsigned int r = PlaceOf(object, &place);
  if (r != 0) return r;
  // The identifier is reserved by the application until UnreserveFileID releases it.
  r = mass0_storage::NewFileID(object, fid);
  if (r != 0) return r;
  r = place.app->SelectDF();
  if (r == 0)
    r = CStoreFileMass0::WriteNew(place.ukey, *fid, data, CStoreFileMass0::kAccessAnyone,
                                  mass0_storage::WriteAccessOf(object));
  // On failure the possibly half-created file is removed, its identifier is released, and *fid is
  // reset to 0 so that the caller records nothing as pending.
  if (r != 0) {
    RemoveFile(place, *fid);
    place.app->UnreserveFileID(*fid);
    *fid = 0;
  }
  return r;
}

// With exact set, len bytes are read: for an entry length of 300, a file of 512 bytes reads 300
// and a file of 200 gives SAR_FAIL. A reported size of 0 passes the check and still asks for 300.
// Without exact, the whole file is read at the size SelectEF reports.
unsigned int ReadFile(const CPkcsBase* object, unsigned short fid, unsigned int len, bool exact,
                      std::vector<unsigned char>& out) {
  Place place;
  unsigned int r = PlaceOf(object, &place);
  if (r != 0) return r;
  if (fid == 0) return SAR_FILE_NOT_EXIST;
  r = place.app->SelectDF();
  if (r != 0) return r;
  unsigned int size = 0;
  r = CStoreFileMass0::SelectEF(place.ukey, fid, &size);
  if (r != 0) return r;
  if (!exact) len = size;
  // The attribute file holds exactly the record the entry gives the length of.
  else if (size != 0 && size < len) return SAR_FAIL;
  return CStoreFileMass0::Read(place.ukey, 0, len, out);
}

// Writes the most significant byte first; for example, 65537 becomes 00 01 00 01.
void PutBe32(std::vector<unsigned char>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

}  // namespace

namespace mass0_storage {

unsigned char WriteAccessOf(const CPkcsBase* object) {
  const CAttributeList* attrs = object != nullptr ? object->GetAttrList() : nullptr;
  return attrs != nullptr && attrs->IsPrivateObj() ? CStoreFileMass0::kAccessUser : CStoreFileMass0::kAccessAnyone;
}

unsigned int NewFileID(CPkcsBase* object, unsigned short* fid) {
  PropertyMass0* prop = PropertyOfMass0(object);
  if (prop == nullptr || prop->GetApp() == nullptr) return SAR_INVALIDHANDLEERR;
  std::vector<unsigned short> ids;
  // Asks for one free identifier, and the answer is the first element of ids.
  const unsigned int r = prop->GetApp()->GetEmptyFileID(ids, 1);
  if (r != 0) return r;
  *fid = ids[0];
  return SAR_OK;
}

// Touches only pending files, never those the current entry names; the pending attribute length is
// reset along with the identifiers.
void DropPending(CPkcsBase* object) {
  Place place;
  if (PlaceOf(object, &place) != 0) return;
  PropertyMass0* prop = place.prop;
  for (unsigned short fid : {prop->GetPendingAttr(), prop->GetPendingValue()}) {
    if (fid == 0) continue;
    RemoveFile(place, fid);
    place.app->UnreserveFileID(fid);
  }
  prop->SetPendingAttr(0, 0);
  prop->SetPendingValue(0);
  prop->SetPendingKeyBytes(0);
}

// A SaveIndexFile that fails has already cleared the pending identifiers, so DropPending then
// deletes nothing and the new files stay.
unsigned int Save(CPkcsBase* object) {
  CPkcsStorage* storage = object != nullptr ? object->GetStorage() : nullptr;
  if (storage == nullptr) return SAR_FAIL;
  const unsigned int r = storage->Save();
  if (r != 0) DropPending(object);
  return r;
}

unsigned int RsaPubFile(const unsigned char* modulus, unsigned int bits, uint32_t exponent,
                        std::vector<unsigned char>& out) {
  // Both checks run before out is touched, so a rejected key leaves out as it was.
  if (bits != 1024 && bits != 2048) return SAR_KEYINFOTYPEERR;
  if (exponent == 0 || exponent % 2 == 0) return SAR_KEYINFOTYPEERR;
  // The layout is 8 fixed bytes, a 3-byte marker chosen by size, the bits/8 modulus bytes, a
  // 3-byte marker and 4 exponent bytes. That gives 146 bytes for 1024 bits and 274 bytes for 2048
  // bits.
  out = {0xC1, 0x06, 0xC0, 0x08, 0x13, 0x00, 0x00, 0x02};
  if (bits == 1024)
    out.insert(out.end(), {0xC1, 0x81, 0x00});
  else
    out.insert(out.end(), {0xC1, 0x01, 0x01});
  // The modulus must point at at least bits/8 bytes, most significant first.
  out.insert(out.end(), modulus, modulus + bits / 8);
  // The exponent as the card keeps it: five bytes, big-endian.
  out.insert(out.end(), {0xC1, 0x05, 0x00});
  PutBe32(out, exponent);
  return SAR_OK;
}

unsigned int ParseRsaPubFile(const std::vector<unsigned char>& file, std::vector<unsigned char>& modulus,
                             unsigned int* bits, uint32_t* exponent) {
  static const unsigned char kHead[] = {0xC1, 0x06, 0xC0, 0x08, 0x13, 0x00, 0x00, 0x02};
  // The file must be at least long enough for the header and the size marker before anything is
  // indexed.
  if (file.size() < sizeof kHead + 3 || !std::equal(kHead, kHead + sizeof kHead, file.begin())) return SAR_FAIL;
  size_t at = sizeof kHead;
  unsigned int n = 0;
  if (file[at] == 0xC1 && file[at + 1] == 0x81 && file[at + 2] == 0x00)
    n = 128;
  else if (file[at] == 0xC1 && file[at + 1] == 0x01 && file[at + 2] == 0x01)
    n = 256;
  else
    return SAR_FAIL;
  at += 3;
  // The modulus must be followed by at least the marker byte and the exponent-length byte.
  if (file.size() < at + n + 2 || file[at + n] != 0xC1) return SAR_FAIL;
  modulus.assign(file.begin() + at, file.begin() + at + n);
  at += n;
  // The exponent length is the byte after the marker; at then moves past both bytes.
  const size_t elen = file[at + 1];
  at += 2;
  if (elen == 0 || file.size() < at + elen) return SAR_FAIL;
  uint32_t e = 0;
  // For the 5-byte form written by RsaPubFile with exponent 65537, the bytes 00 00 01 00 01 yield
  // 0x10001. The check stops before a shift would push out a non-zero top byte.
  for (size_t i = 0; i < elen; ++i) {
    // More than 32 significant bits: no exponent an SKF key blob holds.
    if ((e >> 24) != 0) return SAR_FAIL;
    e = (e << 8) | file[at + i];
  }
  *bits = n * 8;
  *exponent = e;
  return SAR_OK;
}

// Every kind gets the whole-object, attribute and index behaviours. kNone and kKeyPair leave the
// value load and save pointers null, so Steps skips those steps, and kNone also skips value
// deletion.
std::unique_ptr<CPkcsStorage> MakeStorage(CPkcsBase* object, Value value) {
  auto s = std::make_unique<CPkcsStorage>();
  s->m_pLoad = std::make_unique<BehavorObjectLoad>(object);
  s->m_pSave = std::make_unique<BehavorObjectSave>(object);
  s->m_pDelete = std::make_unique<BehavorObjectDelete>(object);
  s->m_pLoadAttr = std::make_unique<BehavorObjectLoadAttrMass0>(object);
  s->m_pSaveAttr = std::make_unique<BehavorObjectSaveAttrMass0>(object);
  s->m_pDeleteAttr = std::make_unique<BehavorObjectDeleteAttrMass0>(object);
  switch (value) {
    case Value::kNone:
      break;
    case Value::kPlain:
      s->m_pLoadValue = std::make_unique<BehavorObjectLoadValueMass0>(object);
      s->m_pSaveValue = std::make_unique<BehavorObjectSaveValueMass0>(object);
      s->m_pDeleteValue = std::make_unique<BehavorObjectDeleteValueMass0>(object);
      break;
    case Value::kEccPub:
      s->m_pLoadValue = std::make_unique<BehavorObjectLoadValueMass0ECCPub>(object);
      s->m_pSaveValue = std::make_unique<BehavorObjectSaveValueMass0ECCPub>(object);
      s->m_pDeleteValue = std::make_unique<BehavorObjectDeleteValueMass0>(object);
      break;
    case Value::kRsaPub:
      s->m_pLoadValue = std::make_unique<BehavorObjectLoadValueMass0RSAPub>(object);
      s->m_pSaveValue = std::make_unique<BehavorObjectSaveValueMass0RSAPub>(object);
      s->m_pDeleteValue = std::make_unique<BehavorObjectDeleteValueMass0>(object);
      break;
    case Value::kKeyPair:
      s->m_pDeleteValue = std::make_unique<BehavorObjectDeleteValueMass0>(object);
      break;
  }
  s->m_pSaveIndexFile = std::make_unique<BehavorObjectSaveIndexFileMass0>(object);
  s->m_pDeleteIndexFile = std::make_unique<BehavorObjectDeleteIndexFileMass0>(object);
  return s;
}

}  // namespace mass0_storage

// The record is read at exactly the length the property gives and parsed back into the attribute
// list; any parser error becomes SAR_FAIL.
unsigned int BehavorObjectLoadAttrMass0::LoadAttr() {
  const PropertyMass0* prop = PropertyOfMass0(m_pObject);
  if (prop == nullptr) return SAR_INVALIDHANDLEERR;
  std::vector<unsigned char> record;
  const unsigned int r = ReadFile(m_pObject, prop->GetAttrFileID(), prop->GetAttrLen(), true, record);
  if (r != 0) return r;
  CAttributeList* attrs = m_pObject->GetAttrList();
  if (attrs == nullptr) return SAR_FAIL;
  return attrs->PasteObjectFromContent(record) == CKR_OK ? SAR_OK : SAR_FAIL;
}

unsigned int BehavorObjectSaveAttrMass0::SaveAttr() {
  PropertyMass0* prop = PropertyOfMass0(m_pObject);
  const CAttributeList* attrs = m_pObject->GetAttrList();
  if (prop == nullptr || attrs == nullptr) return SAR_FAIL;
  std::vector<unsigned char> record;
  if (attrs->CopyObjectToContent(m_pObject->GetContentCopier(), record) != CKR_OK) return SAR_FAIL;
  // The pending length is kept as an unsigned short, which sets the upper bound; an empty record
  // is rejected as well.
  if (record.empty() || record.size() > 0xFFFF) return SAR_INDATALENERR;
  unsigned short fid = 0;
  const unsigned int r = WriteFresh(m_pObject, record, &fid);
  if (r != 0) return r;
  // A second SaveAttr before the commit replaces the earlier pending file: the new one is recorded
  // first, then the earlier one is deleted and its identifier released.
  const unsigned short before = prop->GetPendingAttr();
  prop->SetPendingAttr(fid, static_cast<unsigned short>(record.size()));
  if (before != 0) {
    Place place;
    if (PlaceOf(m_pObject, &place) == 0) {
      RemoveFile(place, before);
      place.app->UnreserveFileID(before);
    }
  }
  return SAR_OK;
}

unsigned int BehavorObjectDeleteAttrMass0::DeleteAttr() {
  Place place;
  const unsigned int r = PlaceOf(m_pObject, &place);
  if (r != 0) return r;
  // Offset 6 of the entry holds the attribute file identifier. It is zeroed in the property's
  // entry only after the file is deleted, so a failed delete can be retried.
  PropertyMass0::Entry e = place.prop->GetEntry();
  const unsigned short fid = PropertyMass0::Get16(e, 6);
  if (fid == 0) return SAR_OK;
  unsigned int d = place.app->SelectDF();
  if (d == 0) d = CStoreFileMass0::DeleteEF(place.ukey, fid);
  if (d != 0) return d;
  PropertyMass0::Put16(e, 6, 0);
  place.prop->SetEntry(e);
  return SAR_OK;
}

// With no CKA_VALUE attribute, out stays as the caller passed it, and SaveValue's empty buffer
// then writes no file.
unsigned int BehavorObjectSaveValueMass0::Stored(std::vector<unsigned char>& out) const {
  const CAttributeList* attrs = m_pObject->GetAttrList();
  const CAttribute* value = attrs != nullptr ? attrs->FindAttribute(CKA_VALUE) : nullptr;
  if (value != nullptr) out = value->GetValueBYTE();
  return SAR_OK;
}

unsigned int BehavorObjectSaveValueMass0ECCPub::Stored(std::vector<unsigned char>& out) const {
  auto* key = dynamic_cast<const CObjectKeyPubECCBase*>(m_pObject);
  if (key == nullptr) return SAR_FAIL;
  Struct_ECCPUBLICKEYBLOB blob;
  const unsigned int r = key->Export(&blob);
  if (r != 0) return r;
  // The blob's bytes, its bit length little-endian whatever the host.
  out.clear();
  // Four bytes of BitLen, low byte first, then the full X and Y arrays; Take reads the same layout
  // back.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(blob.BitLen >> (8 * i)));
  out.insert(out.end(), blob.XCoordinate, blob.XCoordinate + sizeof blob.XCoordinate);
  out.insert(out.end(), blob.YCoordinate, blob.YCoordinate + sizeof blob.YCoordinate);
  return SAR_OK;
}

unsigned int BehavorObjectSaveValueMass0RSAPub::Stored(std::vector<unsigned char>& out) const {
  auto* key = dynamic_cast<const CObjectKeyPubRSABase*>(m_pObject);
  if (key == nullptr) return SAR_FAIL;
  Struct_RSAPUBLICKEYBLOB blob;
  unsigned int r = key->Export(&blob);
  if (r != 0) return r;
  // The key occupies the last n bytes of the Modulus field; for 1024 bits, n is 128.
  const size_t n = blob.BitLen / 8, field = sizeof blob.Modulus;
  if (n == 0 || n > field) return SAR_KEYINFOTYPEERR;
  uint32_t e = 0;
  // All bytes of PublicExponent are read most significant first.
  for (unsigned char b : blob.PublicExponent) e = (e << 8) | b;
  r = mass0_storage::RsaPubFile(blob.Modulus + field - n, blob.BitLen, e, out);
  if (r != 0) return r;
  // A pending key size alone makes SaveIndexFile commit a new entry.
  PropertyOfMass0(m_pObject)->SetPendingKeyBytes(blob.BitLen / 8);
  return SAR_OK;
}

unsigned int BehavorObjectSaveValueMass0::SaveValue() {
  PropertyMass0* prop = PropertyOfMass0(m_pObject);
  if (prop == nullptr) return SAR_INVALIDHANDLEERR;
  // Written by the card for this save (a key pair made there).
  if (prop->GetPendingValue() != 0) return SAR_OK;
  std::vector<unsigned char> stored;
  unsigned int r = Stored(stored);
  if (r != 0) return r;
  // Nothing to keep: no value file.
  if (stored.empty()) return SAR_OK;
  unsigned short fid = 0;
  r = WriteFresh(m_pObject, stored, &fid);
  if (r != 0) return r;
  prop->SetPendingValue(fid);
  return SAR_OK;
}

unsigned int BehavorObjectLoadValueMass0::Take(const std::vector<unsigned char>& stored) {
  CAttributeList* attrs = m_pObject->GetAttrList();
  if (attrs == nullptr) return SAR_FAIL;
  // Replaces CKA_VALUE with the file's bytes as they are.
  attrs->SetAttributeBYTE(CKA_VALUE, stored);
  return SAR_OK;
}

unsigned int BehavorObjectLoadValueMass0ECCPub::Take(const std::vector<unsigned char>& stored) {
  auto* key = dynamic_cast<CObjectKeyPubECCBase*>(m_pObject);
  Struct_ECCPUBLICKEYBLOB blob{};
  if (key == nullptr || stored.size() != sizeof blob) return SAR_FAIL;
  // Reverses the little-endian BitLen written by Stored.
  blob.BitLen = uint32_t{stored[0]} | (uint32_t{stored[1]} << 8) | (uint32_t{stored[2]} << 16) |
                (uint32_t{stored[3]} << 24);
  std::memcpy(blob.XCoordinate, stored.data() + 4, sizeof blob.XCoordinate);
  std::memcpy(blob.YCoordinate, stored.data() + 4 + sizeof blob.XCoordinate, sizeof blob.YCoordinate);
  // BitLen must be a non-zero whole number of bytes that fits the X field.
  if (blob.BitLen == 0 || blob.BitLen > 8 * sizeof blob.XCoordinate || blob.BitLen % 8 != 0) return SAR_FAIL;
  return key->Import(&blob);
}

unsigned int BehavorObjectLoadValueMass0RSAPub::Take(const std::vector<unsigned char>& stored) {
  auto* key = dynamic_cast<CObjectKeyPubRSABase*>(m_pObject);
  if (key == nullptr) return SAR_FAIL;
  std::vector<unsigned char> modulus;
  unsigned int bits = 0;
  uint32_t e = 0;
  const unsigned int r = mass0_storage::ParseRsaPubFile(stored, modulus, &bits, &e);
  if (r != 0) return r;
  Struct_RSAPUBLICKEYBLOB blob{};
  blob.AlgID = SGD_RSA;
  blob.BitLen = bits;
  // The modulus is right-aligned with the leading bytes left zero, and the exponent fills four
  // bytes most significant first, matching what Stored reads.
  std::memcpy(blob.Modulus + sizeof blob.Modulus - modulus.size(), modulus.data(), modulus.size());
  for (int i = 0; i < 4; ++i) blob.PublicExponent[i] = static_cast<unsigned char>(e >> (24 - 8 * i));
  return key->Import(&blob);
}

unsigned int BehavorObjectLoadValueMass0::LoadValue() {
  const PropertyMass0* prop = PropertyOfMass0(m_pObject);
  if (prop == nullptr) return SAR_INVALIDHANDLEERR;
  // An object stored without a value (an empty certificate) has no value file.
  if (prop->GetValueFileID() == 0) return SAR_OK;
  std::vector<unsigned char> stored;
  // The whole file is read, whatever its size.
  const unsigned int r = ReadFile(m_pObject, prop->GetValueFileID(), 0, false, stored);
  if (r != 0) return r;
  return Take(stored);
}

unsigned int BehavorObjectDeleteValueMass0::DeleteValue() {
  Place place;
  const unsigned int r = PlaceOf(m_pObject, &place);
  if (r != 0) return r;
  PropertyMass0::Entry e = place.prop->GetEntry();
  // Offset 8 of the entry holds the value file identifier, which is cleared only after a
  // successful delete.
  const unsigned short fid = PropertyMass0::Get16(e, 8);
  if (fid == 0) return SAR_OK;
  unsigned int d = place.app->SelectDF();
  if (d == 0) d = CStoreFileMass0::DeleteEF(place.ukey, fid);
  if (d != 0) return d;
  PropertyMass0::Put16(e, 8, 0);
  place.prop->SetEntry(e);
  return SAR_OK;
}

// Without any pending state, an object that already has a slot has nothing to commit, but a new
// object (kNoSlot) always gets an entry.
unsigned int BehavorObjectSaveIndexFileMass0::SaveIndexFile() {
  Place place;
  unsigned int r = PlaceOf(m_pObject, &place);
  if (r != 0) return r;
  PropertyMass0* prop = place.prop;
  const bool pending = prop->GetPendingAttr() != 0 || prop->GetPendingValue() != 0 || prop->GetPendingKeyBytes() != 0;
  if (!pending && prop->GetSlot() != PropertyMass0::kNoSlot) return SAR_OK;
  bool fresh = false;
  unsigned char slot = prop->GetSlot();
  if (slot == PropertyMass0::kNoSlot) {
    std::vector<unsigned char> slots;
    // One free slot is requested; its reservation is released after the write whether or not that
    // write succeeds, and on success SetSlot then holds it.
    r = place.app->GetEmptyIndex(slots, 1);
    if (r != 0) return r;
    slot = slots[0];
    fresh = true;
  }
  const PropertyMass0::Entry before = prop->GetEntry();
  const PropertyMass0::Entry after = prop->NextEntry();
  r = place.app->WriteEntry(slot, after.data());
  if (fresh) place.app->UnreserveSlot(slot);
  // Pending state is cleared and its identifiers are released before r is checked, so after a
  // failed write DropPending finds nothing to delete.
  const unsigned short newAttr = prop->GetPendingAttr(), newValue = prop->GetPendingValue();
  prop->SetPendingAttr(0, 0);
  prop->SetPendingValue(0);
  prop->SetPendingKeyBytes(0);
  if (newAttr != 0) place.app->UnreserveFileID(newAttr);
  if (newValue != 0) place.app->UnreserveFileID(newValue);
  // A failed write may have reached the key with its answer lost: the new files stay (named
  // by no entry if it did not, they are never read).
  if (r != 0) return r;
  prop->SetEntry(after);
  prop->SetSlot(slot);
  if (!fresh) {
    // Old files are removed only when the new entry names a different file. For example, a save
    // that rewrote only the attributes deletes the old attribute file and keeps the value file.
    const unsigned short oldAttr = PropertyMass0::Get16(before, 6), oldValue = PropertyMass0::Get16(before, 8);
    if (oldAttr != 0 && oldAttr != PropertyMass0::Get16(after, 6)) RemoveFile(place, oldAttr);
    if (oldValue != 0 && oldValue != PropertyMass0::Get16(after, 8)) RemoveFile(place, oldValue);
  }
  return SAR_OK;
}

unsigned int BehavorObjectDeleteIndexFileMass0::DeleteIndexFile() {
  Place place;
  const unsigned int r = PlaceOf(m_pObject, &place);
  if (r != 0) return r;
  // An object that was never committed has no entry on the key to blank.
  if (place.prop->GetSlot() == PropertyMass0::kNoSlot) return SAR_OK;
  const unsigned char blank[PropertyMass0::kEntrySize] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const unsigned int w = place.app->WriteEntry(place.prop->GetSlot(), blank);
  if (w != 0) return w;
  // The slot is forgotten only after the blank is written, so a failed write leaves the object
  // still pointing at its slot.
  place.prop->SetSlot(PropertyMass0::kNoSlot);
  return SAR_OK;
}
