// Sessions, login and PINs. The login state lives on the key, so it is shared by every program
// using it; the module keeps its own view (who logged in through it) for the session states.
#include <cstring>

#include "module.h"

namespace kp11 {

// On CKR_DEVICE_REMOVED, *session is already set but *token is not. The session pointer points
// into the map and stays valid until that entry is erased.
CK_RV GetSession(CK_SESSION_HANDLE handle, Session** session, Token** token) {
  auto it = St().sessions.find(handle);
  if (it == St().sessions.end()) return CKR_SESSION_HANDLE_INVALID;
  *session = &it->second;
  Token* t = FindToken(it->second.slot);
  if (t == nullptr) return CKR_DEVICE_REMOVED;
  *token = t;
  return CKR_OK;
}

void DropSessions(CK_SLOT_ID slot) {
  auto& sessions = St().sessions;
  for (auto it = sessions.begin(); it != sessions.end();) {
    if (it->second.slot == slot) {
      it = sessions.erase(it);
    } else {
      ++it;
    }
  }
  // Only the module's view is reset, meaning the login type and the stored SO PIN. This runs after
  // the sessions are erased, and only if the slot still has a token.
  if (Token* t = FindToken(slot)) {
    t->login = kNoLogin;
    Wipe(&t->so_pin);
  }
}

}  // namespace kp11

using namespace kp11;

namespace {

// A need of 0 matches any session of the slot, because (flags & 0) == 0 always holds.
bool HasSessions(CK_SLOT_ID slot, CK_FLAGS need) {
  for (const auto& s : St().sessions)
    if (s.second.slot == slot && (s.second.flags & need) == need) return true;
  return false;
}

// A PIN as the SKF functions take it: zero-terminated, no zero byte inside.
CK_RV PinText(CK_UTF8CHAR_PTR pin, CK_ULONG len, std::string* text) {
  // A null PIN is refused even when the length is 0.
  if (pin == nullptr) return CKR_ARGUMENTS_BAD;
  text->assign(reinterpret_cast<const char*>(pin), len);
  // SKF takes the PIN as a C string, so an embedded zero byte would cut it short. Such a PIN is
  // refused and the partial copy wiped.
  if (text->find('\0') != std::string::npos) {
    Wipe(text);
    return CKR_PIN_INVALID;
  }
  return CKR_OK;
}

// Wipes the PINs whatever happens on the way out.
struct PinGuard {
  std::string* a;
  std::string* b;
  // The destructor runs on every return and on an exception inside the body, so the PIN copies
  // never outlive the call.
  ~PinGuard() {
    Wipe(a);
    if (b != nullptr) Wipe(b);
  }
};

}  // namespace

extern "C" {

CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR phSession) {
  return Locked([&]() -> CK_RV {
    if (phSession == nullptr) return CKR_ARGUMENTS_BAD;
    // Only serial sessions are supported. From the caller's flags, only the serial and read-write
    // bits are kept.
    if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    Token* t = FindToken(slotID);
    if (t == nullptr) return CKR_SLOT_ID_INVALID;
    if (CheckRemoved(t)) return CKR_TOKEN_NOT_PRESENT;
    // Opening a read-only session is refused while the SO is logged in through this module.
    if (t->login == CKU_SO && !(flags & CKF_RW_SESSION)) return CKR_SESSION_READ_WRITE_SO_EXISTS;
    Session s;
    s.handle = St().next_session++;
    s.slot = slotID;
    s.flags = flags & (CKF_SERIAL_SESSION | CKF_RW_SESSION);
    St().sessions[s.handle] = s;
    *phSession = s.handle;
    return CKR_OK;
  });
}

CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
  return Locked([&]() -> CK_RV {
    auto it = St().sessions.find(hSession);
    if (it == St().sessions.end()) return CKR_SESSION_HANDLE_INVALID;
    const CK_SLOT_ID slot = it->second.slot;
    St().sessions.erase(it);
    // When the slot's last session closes, DropSessions clears the login view and the stored SO
    // PIN.
    if (!HasSessions(slot, 0)) DropSessions(slot);  // the last one ends the module's login view
    return CKR_OK;
  });
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
  return Locked([&]() -> CK_RV {
    // A slot whose token is gone is still accepted while sessions remain on it, so they can be
    // closed after the key is pulled.
    if (FindToken(slotID) == nullptr && !HasSessions(slotID, 0)) return CKR_SLOT_ID_INVALID;
    DropSessions(slotID);
    return CKR_OK;
  });
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
  return OnSession(hSession, [&](Session* s, Token* t) -> CK_RV {
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    const bool rw = (s->flags & CKF_RW_SESSION) != 0;
    pInfo->slotID = s->slot;
    pInfo->flags = s->flags;
    pInfo->ulDeviceError = 0;
    if (t->login == CKU_SO) {
      pInfo->state = CKS_RW_SO_FUNCTIONS;
    } else if (t->login == CKU_USER) {
      pInfo->state = rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    } else {
      pInfo->state = rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
    }
    return CKR_OK;
  });
}

CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  return OnSession(hSession, [&](Session* s, Token* t) -> CK_RV {
    if (userType != CKU_USER && userType != CKU_SO && userType != CKU_CONTEXT_SPECIFIC)
      return CKR_USER_TYPE_INVALID;
    // A context-specific login requires a user login and only re-verifies the user PIN. It returns
    // before changing the login state.
    if (userType == CKU_CONTEXT_SPECIFIC) {
      if (t->login != CKU_USER) return CKR_USER_NOT_LOGGED_IN;
    } else if (t->login == userType) {
      return CKR_USER_ALREADY_LOGGED_IN;
    } else if (t->LoggedIn()) {
      return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    }
    if (userType == CKU_SO) {
      // An SO login is refused while any read-only session is open on the same slot.
      for (const auto& other : St().sessions)
        if (other.second.slot == s->slot && !(other.second.flags & CKF_RW_SESSION))
          return CKR_SESSION_READ_ONLY_EXISTS;
    }
    std::string pin;
    PinGuard wipe{&pin, nullptr};
    if (CK_RV rv = PinText(pPin, ulPinLen, &pin)) return rv;
    ULONG retry = 0;
    const ULONG type = userType == CKU_SO ? ADMIN_TYPE : USER_TYPE;
    // The retry count that SKF reports is not used. A wrong PIN is reported only through the
    // mapped SKF result.
    if (CK_RV rv = MapSkf(SKF_VerifyPIN(t->app, type, &pin[0], &retry), t)) return rv;
    if (userType == CKU_CONTEXT_SPECIFIC) return CKR_OK;
    t->login = userType;
    if (userType == CKU_SO) t->so_pin = pin;  // C_InitPIN needs it for the unblock
    return CKR_OK;
  });
}

CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
  return OnSession(hSession, [&](Session* s, Token* t) -> CK_RV {
    if (!t->LoggedIn()) return CKR_USER_NOT_LOGGED_IN;
    // The module's view is cleared and all of the slot's operations are ended before the key is
    // asked to clear its state. The module therefore counts as logged out even if that SKF call
    // fails.
    t->login = kNoLogin;
    Wipe(&t->so_pin);
    for (auto& other : St().sessions)
      if (other.second.slot == s->slot) other.second.EndOp();
    return MapSkf(SKF_ClearSecureState(t->app), t);
  });
}

CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  return OnSession(hSession, [&](Session* s, Token* t) -> CK_RV {
    if (!(s->flags & CKF_RW_SESSION)) return CKR_SESSION_READ_ONLY;
    if (t->login != CKU_SO) return CKR_USER_NOT_LOGGED_IN;
    std::string pin;
    PinGuard wipe{&pin, nullptr};
    if (CK_RV rv = PinText(pPin, ulPinLen, &pin)) return rv;
    ULONG retry = 0;
    // Unblocking with the SO PIN saved at login sets the new user PIN.
    return MapSkf(SKF_UnblockPIN(t->app, &t->so_pin[0], &pin[0], &retry), t);
  });
}

CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,
               CK_ULONG ulNewLen) {
  return OnSession(hSession, [&](Session* s, Token* t) -> CK_RV {
    if (!(s->flags & CKF_RW_SESSION)) return CKR_SESSION_READ_ONLY;
    std::string old_pin, new_pin;
    PinGuard wipe{&old_pin, &new_pin};
    if (CK_RV rv = PinText(pOldPin, ulOldLen, &old_pin)) return rv;
    if (CK_RV rv = PinText(pNewPin, ulNewLen, &new_pin)) return rv;
    ULONG retry = 0;
    // Changes the SO PIN only while the SO is logged in. Otherwise, including with no login at
    // all, it changes the user PIN.
    const ULONG type = t->login == CKU_SO ? ADMIN_TYPE : USER_TYPE;
    CK_RV rv = MapSkf(SKF_ChangePIN(t->app, type, &old_pin[0], &new_pin[0], &retry), t);
    // Keeps the stored SO PIN in step with the key, so a later C_InitPIN unblocks with the new
    // PIN.
    if (rv == CKR_OK && type == ADMIN_TYPE) t->so_pin = new_pin;
    return rv;
  });
}

CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomLen) {
  return OnSession(hSession, [&](Session*, Token* t) -> CK_RV {
    if (pRandomData == nullptr && ulRandomLen != 0) return CKR_ARGUMENTS_BAD;
    for (CK_ULONG done = 0; done < ulRandomLen;) {
      // Requests at most 64 bytes per SKF call, so 150 bytes are fetched as 64, 64 and 22. A
      // length of 0 makes no call.
      const ULONG n = static_cast<ULONG>(ulRandomLen - done < 64 ? ulRandomLen - done : 64);
      if (CK_RV rv = MapSkf(SKF_GenRandom(t->dev, pRandomData + done, n), t)) return rv;
      done += n;
    }
    return CKR_OK;
  });
}

}  // extern "C"
