/*
 * Builds family-1 key and certificate objects the same way as family 0. Every object gets the
 * family-1 attribute encoding, a content copier, a PropertyMass1 of object kind and family-1
 * storage, all created with the false flag, and is then registered with its application.
 * KeyPairFileMass1 finds a key's key pair file.
 */
#include "CObjectKeysMass1.h"

#include <memory>

#include "BehavorObjectMass1.h"
#include "CApplicationMass1.h"
#include "CAttributeCopyToContent.h"
#include "CAttributeList.h"
#include "CPkcsStorage.h"
#include "PropertyMass1.h"

namespace {

using mass1_storage::Value;

// The family-1 parts of a stored object of kind 4.
void MakeMass1(CPkcsBase* object, CApplicationMass1* app, Value value,
               std::initializer_list<CK_ATTRIBUTE_TYPE> keptOut) {
  // The parts are set in this order and AddObject comes last, so the application never holds an
  // object that is half built.
  object->SetAttributeList(std::make_unique<CAttributeList>(&CAttributeContentMass1::Instance()));
  object->SetContentCopier(std::make_unique<CAttributeCopyToContent>(keptOut));
  object->SetExtra(std::unique_ptr<PropertyBase>(new PropertyMass1(app, PropertyMass1::kKindObject)));
  object->SetStorage(mass1_storage::MakeStorage(object, value, false));
  // With a null application the object exists but is not registered.
  if (app != nullptr) app->AddObject(static_cast<CBaseObjAppBase*>(object));
}

}  // namespace

CObjectKeyPubECCMass1::CObjectKeyPubECCMass1(CApplicationMass1* app) : CObjectKeyPubECCBase(app) {
  MakeMass1(this, app, Value::kEccPub, {CKA_VALUE});
}

CObjectKeyPrvECCMass1::CObjectKeyPrvECCMass1(CApplicationMass1* app) : CObjectKeyPrvECCBase(app) {
  // Private keys keep no attribute out of the content, and their value is the key pair on the
  // card.
  MakeMass1(this, app, Value::kKeyPair, {});
}

CObjectKeyPubRSAMass1::CObjectKeyPubRSAMass1(CApplicationMass1* app) : CObjectKeyPubRSABase(app) {
  MakeMass1(this, app, Value::kRsaPub, {CKA_MODULUS, CKA_PUBLIC_EXPONENT});
}

CObjectKeyPrvRSAMass1::CObjectKeyPrvRSAMass1(CApplicationMass1* app) : CObjectKeyPrvRSABase(app) {
  MakeMass1(this, app, Value::kKeyPair, {});
}

CObjectCertificateMass1::CObjectCertificateMass1(CApplicationMass1* app) : CObjectCertificateBase(app) {
  MakeMass1(this, app, Value::kPlain, {CKA_VALUE});
}

unsigned short KeyPairFileMass1(const CBaseObjAppBase* key) {
  const PropertyMass1* prop = PropertyOfMass1(key);
  // A missing property, or one without a slot, gives 0 rather than a file.
  if (prop == nullptr || prop->GetSlot() == PropertyMass1::kNoSlot) return 0;
  // File 1 of the object's files, which holds the key pair.
  return prop->GetObjectFileID(1);
}
