// The PIN behaviour of an application: the family-specific PIN operations, in slot order.
// PIN type 0 is the administrator PIN, 1 the user PIN. Each returns a 32-bit result code.
#pragma once

class IBehavorAppPIN {
 public:
  virtual ~IBehavorAppPIN() = default;
  virtual unsigned int ChangePIN(unsigned int type, const char* oldPin, const char* newPin,
                                 unsigned int* retry) = 0;
  virtual unsigned int ClearSecureState() = 0;
  // *defaultPin: non-zero while the PIN set at creation was never changed.
  virtual unsigned int GetPINInfo(unsigned int type, unsigned int* maxRetry,
                                  unsigned int* remainRetry, char* defaultPin) = 0;
  virtual unsigned int UnblockPIN(const char* adminPin, const char* newUserPin,
                                  unsigned int* retry) = 0;
  virtual unsigned int VerifyPIN(unsigned int type, const char* pin, unsigned int* retry) = 0;
};
