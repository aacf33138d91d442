// State and functions of the SKF units that stay inside the library.
#pragma once

#include <skf.h>

#include <atomic>
#include <cstdint>
#include <string>

// Non-zero after SKF_LockDev: SKF_DisConnectDev then refuses to release any device.
extern std::atomic<int32_t> g_nDevLockFlag;

// The device path set by SKF_ConfigDev; while non-empty SKF_EnumDev lists only this name.
// Read and write it through the two functions below, which serialise access to it.
extern std::string g_deviceConfig;
std::string GetDeviceConfig();
void SetDeviceConfig(const std::string& config);

// Serial number text of an open device (at most 32 characters and the terminator) into
// szSerial; not part of the exported function set. A null szSerial: SAR_INVALIDPARAMERR.
ULONG SKF_GetDevSerailNumber(DEVHANDLE hDev, LPSTR szSerial);

// The security state of an open application, as the return value (not a result code): the
// device right where the family keeps one (family 0: 0, 1 administrator, 2 user); for the
// other families 2 while a user PIN is verified, else 0. An unknown handle:
// SAR_INVALIDHANDLEERR. Not part of the exported function set.
ULONG SKF_GetSecureState(HAPPLICATION hApplication);

// SKF_GenRSAKeyPair for the pair named by ulKeyType (1 signature, 0 exchange), and
// SKF_RSAVerify with the container's signature key. Not part of the exported function set.
ULONG SKF_GenRSAKeyPairEx(HCONTAINER hContainer, ULONG ulKeyType, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob);
ULONG SKF_RSADevVerify(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature, ULONG ulSigLen);
