#include "CApduMass0VOK.h"

unsigned int CApduMass0VOK::GenRandom(int, std::vector<unsigned char>&) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::WriteLabel(const char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::GetDeviceInfo(Struct_DEVINFO*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::DevAuth(const unsigned char*, unsigned int) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::ChangeDevAuthKey(const unsigned char*, unsigned int) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::CreateApp(const char*, const char*, unsigned int, const char*, unsigned int, unsigned int) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::EnumApp(char*, unsigned int*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::DeleteApp(const char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::Enc_SSF33(const unsigned char*, const unsigned char*, unsigned char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::Dec_SSF33(const unsigned char*, const unsigned char*, unsigned char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::Enc_SM1(const unsigned char*, const unsigned char*, unsigned char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::Dec_SM1(const unsigned char*, const unsigned char*, unsigned char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::ProProcessing1(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, unsigned int, std::vector<unsigned char>&) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::InitDev(const char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, int, Struct_ECCCIPHERBLOB*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB*, Struct_ECCCIPHERBLOB*, unsigned char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::SM2_Sign(const Struct_ECCPRIVATEKEYBLOB*, const unsigned char*, int, Struct_ECCSIGNATUREBLOB*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::SM2_Verify(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, int, Struct_ECCSIGNATUREBLOB*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::ECCGenerate(unsigned int, Struct_ECCPUBLICKEYBLOB*, Struct_ECCPRIVATEKEYBLOB*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::RSA_GenKeyPair(unsigned int, Struct_RSAPUBLICKEYBLOB*, Struct_RSAPRIVATEKEYBLOB*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::SelectMF() { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::SelectEF(unsigned int) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::SelectDF(unsigned int) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::BinaryRead(unsigned int, std::vector<unsigned char>&) {
  return SAR_NOTSUPPORTYETERR;
}
