// What an application tells the containers that registered with it (families 0 and 3): a PIN
// verification, and the clearing of the security state.
#pragma once

class IVerifyPIN {
 public:
  virtual ~IVerifyPIN() = default;
  virtual unsigned int VerifyPIN(unsigned int type, const char* pin, unsigned int* retry) = 0;
};

class IClearSecureState {
 public:
  virtual ~IClearSecureState() = default;
  // Called before the application's security state is cleared (a container saves here).
  virtual unsigned int ClearSecureState() = 0;
};
