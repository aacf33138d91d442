// Arbitrary bytes as a stored attribute record, decoded with both encodings.
//  - One record: on success it must lie inside the input and encode back to exactly the
//    bytes it came from; on failure the attribute is untouched.
//  - A whole record list: on failure the list must be as it was; on success, encoding and
//    decoding again must give the same list and the same bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "CAttributeList.h"

namespace {

bool SameList(const CAttributeList& a, const CAttributeList& b) {
  if (a.GetCount() != b.GetCount()) return false;
  for (size_t i = 0; i < a.GetCount(); ++i) {
    if (a.GetAt(i)->GetAttrType() != b.GetAt(i)->GetAttrType()) return false;
    if (a.GetAt(i)->GetValueBYTE() != b.GetAt(i)->GetValueBYTE()) return false;
  }
  return true;
}

void OneRecord(const CAtttibuteContentBase& enc, const uint8_t* data, size_t size) {
  CAttribute attr;
  attr.SetAttrType(CKA_ID);
  if (enc.SetContent(attr, data, size) != CKR_OK) {
    if (attr.GetAttrType() != CKA_ID || attr.GetAttrLen() != 0) abort();
    return;
  }
  const size_t len = enc.GetContentLen(attr);
  if (len > size) abort();
  std::vector<unsigned char> again;
  if (enc.GetContent(attr, again) != CKR_OK) abort();
  if (again.size() != len || memcmp(again.data(), data, len) != 0) abort();
}

void WholeList(const CAtttibuteContentBase& enc, const uint8_t* data, size_t size) {
  CAttributeList list(&enc);
  list.InsertBYTE(CKA_LABEL, "before", 6);
  const CAttributeList before(list);
  if (list.PasteObjectFromContent(data, size) != CKR_OK) {
    if (!SameList(list, before)) abort();
    return;
  }
  std::vector<unsigned char> first, second;
  if (list.CopyObjectToContent(nullptr, first) != CKR_OK) abort();
  CAttributeList back(&enc);
  if (back.PasteObjectFromContent(first) != CKR_OK) abort();
  if (!SameList(list, back)) abort();
  if (back.CopyObjectToContent(nullptr, second) != CKR_OK || second != first) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const CAtttibuteContentBase* enc :
       {static_cast<const CAtttibuteContentBase*>(&CAttributeContentMass0::Instance()),
        static_cast<const CAtttibuteContentBase*>(&CAttributeContentMass1::Instance())}) {
    OneRecord(*enc, data, size);
    WholeList(*enc, data, size);
  }
  return 0;
}
