/*
 * Builds family-0 key and certificate objects. MakeMass0 gives each one the family-0 attribute
 * encoding, a content copier, a PropertyMass0 of its kind and the storage for its kind of value,
 * and then registers it with the application. KeyFileMass0 tells callers which key file on the
 * card belongs to a key object.
 */
#include "CObjectKeysMass0.h"

#include <memory>

#include "BehavorObjectMass0.h"
#include "CApplicationMass0.h"
#include "CAttributeCopyToContent.h"
#include "CAttributeList.h"
#include "CPkcsStorage.h"
#include "PropertyMass0.h"

namespace {

using mass0_storage::Value;

void MakeMass0(CPkcsBase* object, CApplicationMass0Base* app, unsigned char kind, Value value,
               std::initializer_list<CK_ATTRIBUTE_TYPE> keptOut) {
  // keptOut is passed to the copier: public keys and certificates pass their value attributes,
  // private keys pass none. The object is registered with AddObject only after every part is set.
  object->SetAttributeList(std::make_unique<CAttributeList>(&CAttributeContentMass0::Instance()));
  object->SetContentCopier(std::make_unique<CAttributeCopyToContent>(keptOut));
  object->SetExtra(std::unique_ptr<PropertyBase>(new PropertyMass0(app, kind)));
  object->SetStorage(mass0_storage::MakeStorage(object, value));
  // With a null application the object is still built but not registered.
  if (app != nullptr) app->AddObject(static_cast<CBaseObjAppBase*>(object));
}

}  // namespace

CObjectKeyPubECCMass0::CObjectKeyPubECCMass0(CApplicationMass0Base* app) : CObjectKeyPubECCBase(app) {
  MakeMass0(this, app, PropertyMass0::kEccPub, Value::kEccPub, {CKA_VALUE});
}

CObjectKeyPrvECCMass0::CObjectKeyPrvECCMass0(CApplicationMass0Base* app) : CObjectKeyPrvECCBase(app) {
  // Both private key kinds use kKeyPair storage, because their value is the key file on the card.
  MakeMass0(this, app, PropertyMass0::kEccPrv, Value::kKeyPair, {});
}

CObjectKeyPubRSAMass0::CObjectKeyPubRSAMass0(CApplicationMass0Base* app) : CObjectKeyPubRSABase(app) {
  MakeMass0(this, app, PropertyMass0::kRsaPub, Value::kRsaPub, {CKA_MODULUS, CKA_PUBLIC_EXPONENT});
}

CObjectKeyPrvRSAMass0::CObjectKeyPrvRSAMass0(CApplicationMass0Base* app) : CObjectKeyPrvRSABase(app) {
  MakeMass0(this, app, PropertyMass0::kRsaPrv, Value::kKeyPair, {});
}

CObjectCertificateMass0::CObjectCertificateMass0(CApplicationMass0Base* app) : CObjectCertificateBase(app) {
  MakeMass0(this, app, PropertyMass0::kCertificate, Value::kPlain, {CKA_VALUE});
}

unsigned short KeyFileMass0(const CBaseObjAppBase* key) {
  const PropertyMass0* prop = PropertyOfMass0(key);
  if (prop == nullptr) return 0;
  // A pending value, the file a save is writing, wins over the entry's value file; with no slot
  // and nothing pending the answer is 0.
  if (prop->GetPendingValue() != 0) return prop->GetPendingValue();
  if (prop->GetSlot() == PropertyMass0::kNoSlot) return 0;
  return prop->GetValueFileID();
}
