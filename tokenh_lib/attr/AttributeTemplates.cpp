/*
 * Fills CAttributeList objects with default attribute templates for applications, keys, data
 * objects, containers, certificates and public and private keys. The templates are layered: each
 * starts by calling a more general one and then inserts its own attributes. Many insert again a
 * type the general one already set, CKA_CLASS most of all. The result therefore depends on the
 * order of calls and on how CAttributeList treats a type inserted twice.
 */
#include "AttributeTemplates.h"

namespace {

// A null pointer with length 0: the attribute is present in the list but holds no bytes.
void Empty(CAttributeList& list, CK_ATTRIBUTE_TYPE type) { list.InsertBYTE(type, nullptr, 0); }

}  // namespace

// The root template: every other template begins with these four attributes, either directly or
// through SetAttributeKey.
void SetAttributeApp(CAttributeList& list) {
  list.InsertULONG(CKA_CLASS, 0);
  list.InsertBOOL(CKA_TOKEN, false);
  list.InsertBOOL(CKA_PRIVATE, false);
  list.InsertBOOL(CKA_MODIFIABLE, true);
}

// Inserts CKA_CLASS again after SetAttributeApp set it to 0, and the private and public key
// templates insert it once more.
void SetAttributeKey(CAttributeList& list) {
  SetAttributeApp(list);
  list.InsertULONG(CKA_CLASS, 4);
  list.InsertULONG(CKA_KEY_TYPE, 0x13);
  list.InsertBOOL(CKA_DERIVE, false);
  list.InsertBOOL(CKA_LOCAL, true);
}

// Repeats CKA_CLASS 0 and CKA_TOKEN false from SetAttributeApp, then adds three empty byte
// attributes.
void SetAttributeData(CAttributeList& list) {
  SetAttributeApp(list);
  list.InsertULONG(CKA_CLASS, 0);
  list.InsertBOOL(CKA_TOKEN, false);
  Empty(list, CKA_APPLICATION);
  Empty(list, CKA_OBJECT_ID);
  Empty(list, CKA_VALUE);
}

void SetAttributeContainer(CAttributeList& list) {
  // The length passed is sizeof minus one, so 9 bytes go into the list, without the terminating
  // zero.
  static const char kLabel[] = "CONTAINER";
  SetAttributeApp(list);
  // CKA_TOKEN true is inserted over the root's false. CKA_MODIFIABLE and CKA_PRIVATE are inserted
  // again with the root's values.
  list.InsertBOOL(CKA_TOKEN, true);
  list.InsertULONG(CKA_CLASS, 0);
  list.InsertBYTE(CKA_LABEL, kLabel, sizeof kLabel - 1);
  list.InsertBOOL(CKA_MODIFIABLE, true);
  list.InsertBOOL(CKA_PRIVATE, false);
}

void SetAttributeCert(CAttributeList& list) {
  SetAttributeApp(list);
  list.InsertULONG(CKA_CLASS, 1);
  list.InsertBOOL(CKA_TOKEN, true);
  list.InsertULONG(CKA_CERTIFICATE_TYPE, 0);
  for (CK_ATTRIBUTE_TYPE type :
       {CKA_START_DATE, CKA_END_DATE, CKA_SUBJECT, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_VALUE})
    Empty(list, type);
}

void SetAttributePrv(CAttributeList& list) {
  SetAttributeKey(list);
  list.InsertBOOL(CKA_SENSITIVE, true);
  list.InsertBOOL(CKA_SECONDARY_AUTH, false);
  list.InsertULONG(CKA_AUTH_PIN_FLAGS, 0);
  list.InsertBOOL(CKA_SIGN, true);
  list.InsertBOOL(CKA_SIGN_RECOVER, true);
  list.InsertBOOL(CKA_UNWRAP, true);
  list.InsertBOOL(CKA_EXTRACTABLE, true);
  list.InsertBOOL(CKA_ALWAYS_SENSITIVE, false);
  list.InsertBOOL(CKA_NEVER_EXTRACTABLE, false);
  Empty(list, CKA_START_DATE);
  Empty(list, CKA_END_DATE);
}

// Inserts CKA_EXTRACTABLE false after SetAttributePrv inserted true, and CKA_PRIVATE true over the
// root's false.
void SetAttributePrvECC(CAttributeList& list) {
  SetAttributePrv(list);
  list.InsertBOOL(CKA_EXTRACTABLE, false);
  list.InsertBOOL(CKA_LOCAL, true);
  list.InsertBOOL(CKA_PRIVATE, true);
}

// Inserts again the three booleans SetAttributePrvECC already set, with the same values, after its
// own class and key type.
void SetAttributePrvECCMass0(CAttributeList& list) {
  SetAttributePrvECC(list);
  list.InsertULONG(CKA_CLASS, 19);
  list.InsertULONG(CKA_KEY_TYPE, 0x100);
  list.InsertBOOL(CKA_EXTRACTABLE, false);
  list.InsertBOOL(CKA_LOCAL, true);
  list.InsertBOOL(CKA_PRIVATE, true);
}

void SetAttributePrvECCMass1(CAttributeList& list) {
  SetAttributePrvECC(list);
  list.InsertULONG(CKA_CLASS, 3);
  list.InsertULONG(CKA_KEY_TYPE, 3);
  list.InsertBOOL(CKA_EXTRACTABLE, false);
  list.InsertBOOL(CKA_LOCAL, true);
  list.InsertBOOL(CKA_PRIVATE, true);
}

// Adds CKA_TOKEN true over the root's false, then eight empty slots for the RSA key components.
void SetAttributePrvRSA(CAttributeList& list) {
  SetAttributePrv(list);
  list.InsertULONG(CKA_CLASS, 3);
  list.InsertULONG(CKA_KEY_TYPE, 0);
  list.InsertBOOL(CKA_TOKEN, true);
  for (CK_ATTRIBUTE_TYPE type : {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                                 CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT})
    Empty(list, type);
}

// CKA_EXTRACTABLE is inserted here only as an empty slot. SetAttributePubECC then inserts false
// for it; SetAttributePubRSA does not.
void SetAttributePub(CAttributeList& list) {
  SetAttributeKey(list);
  Empty(list, CKA_SUBJECT);
  list.InsertBOOL(CKA_LOCAL, false);
  Empty(list, CKA_START_DATE);
  Empty(list, CKA_END_DATE);
  Empty(list, CKA_EXTRACTABLE);
  list.InsertULONG(CKA_CLASS, 2);
  list.InsertBOOL(CKA_VERIFY, true);
  list.InsertBOOL(CKA_ENCRYPT, true);
  list.InsertBOOL(CKA_VERIFY_RECOVER, true);
  list.InsertBOOL(CKA_SENSITIVE, true);
}

void SetAttributePubECC(CAttributeList& list) {
  SetAttributePub(list);
  list.InsertBOOL(CKA_EXTRACTABLE, false);
  list.InsertBOOL(CKA_LOCAL, true);
  list.InsertBOOL(CKA_PRIVATE, false);
}

void SetAttributePubECCMass0(CAttributeList& list) {
  SetAttributePubECC(list);
  list.InsertULONG(CKA_CLASS, 18);
  list.InsertULONG(CKA_KEY_TYPE, 0x100);
  list.InsertBOOL(CKA_EXTRACTABLE, false);
  list.InsertBOOL(CKA_LOCAL, true);
  list.InsertBOOL(CKA_PRIVATE, false);
}

void SetAttributePubECCMass1(CAttributeList& list) {
  SetAttributePubECC(list);
  list.InsertULONG(CKA_CLASS, 2);
  list.InsertULONG(CKA_KEY_TYPE, 3);
  list.InsertBOOL(CKA_EXTRACTABLE, false);
  list.InsertBOOL(CKA_LOCAL, true);
  list.InsertBOOL(CKA_PRIVATE, false);
}

void SetAttributePubRSA(CAttributeList& list) {
  SetAttributePub(list);
  list.InsertULONG(CKA_CLASS, 2);
  list.InsertBOOL(CKA_TOKEN, true);
  list.InsertULONG(CKA_KEY_TYPE, 0);
}

// Adds nothing to SetAttributeCert, so the RSA certificate template is the generic certificate
// one.
void SetCertAttrRSA(CAttributeList& list) { SetAttributeCert(list); }

// The two container templates differ only in their CKA_CONTAINER_TYPE value.
void SetConAttributeECC(CAttributeList& list) {
  SetAttributeContainer(list);
  list.InsertULONG(CKA_CONTAINER_TYPE, kContainerTypeECC);
}

void SetConAttributeRSA(CAttributeList& list) {
  SetAttributeContainer(list);
  list.InsertULONG(CKA_CONTAINER_TYPE, kContainerTypeRSA);
}
