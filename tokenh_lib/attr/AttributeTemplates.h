// The default attribute templates of each kind of stored object. Each function fills the
// list on top of what it holds; a later setting replaces an earlier one of the same type
// in place. "Empty" settings are byte values of length 0.
#pragma once

#include "CAttributeList.h"

// Container types kept in CKA_CONTAINER_TYPE.
constexpr CK_ULONG kContainerTypeRSA = 1;
constexpr CK_ULONG kContainerTypeECC = 2;

void SetAttributeApp(CAttributeList& list);
void SetAttributeKey(CAttributeList& list);
void SetAttributeData(CAttributeList& list);
void SetAttributeContainer(CAttributeList& list);
void SetAttributeCert(CAttributeList& list);
void SetAttributePrv(CAttributeList& list);
void SetAttributePrvECC(CAttributeList& list);
void SetAttributePrvECCMass0(CAttributeList& list);
void SetAttributePrvECCMass1(CAttributeList& list);
void SetAttributePrvRSA(CAttributeList& list);
void SetAttributePub(CAttributeList& list);
void SetAttributePubECC(CAttributeList& list);
void SetAttributePubECCMass0(CAttributeList& list);
void SetAttributePubECCMass1(CAttributeList& list);
void SetAttributePubRSA(CAttributeList& list);

// A certificate of an RSA container: the certificate template.
void SetCertAttrRSA(CAttributeList& list);
// A container of a key kind: the container template with its CKA_CONTAINER_TYPE.
void SetConAttributeECC(CAttributeList& list);
void SetConAttributeRSA(CAttributeList& list);
