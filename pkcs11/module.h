// Internal state of the PKCS#11 module: slots (one per key and application), the objects read
// from the key, sessions and the one lock that guards them. Only skf.h of the SKF library is
// used; CK_ULONG here is the platform's unsigned long.
#pragma once

#include <p11-kit/pkcs11.h>
#include <skf.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/types.h>
#include <string>
#include <vector>

#include "karvel-pkcs11.h"

namespace kp11 {

using Bytes = std::vector<uint8_t>;

// A key pair's public part as the objects show it.
struct PublicKey {
  CK_KEY_TYPE type = CKK_RSA;  // CKK_RSA or CKK_EC (SM2)
  Bytes modulus;               // RSA, without leading zeros
  Bytes exponent;              // RSA, without leading zeros
  Bytes point;                 // SM2: 04 || x || y, 65 bytes
  size_t SignatureSize() const { return type == CKK_RSA ? modulus.size() : 64; }
};

// One object of a token: its attributes, and what the key needs to use it.
struct Object {
  CK_OBJECT_HANDLE handle = 0;
  CK_OBJECT_CLASS cls = CKO_DATA;
  bool is_private = false;  // visible only after a user login
  std::map<CK_ATTRIBUTE_TYPE, Bytes> attrs;
  std::vector<CK_ATTRIBUTE_TYPE> sensitive;  // answered CKR_ATTRIBUTE_SENSITIVE
  // Keys: the container and the pair (sign TRUE: the signature pair).
  HCONTAINER container = nullptr;
  bool sign_pair = false;
  PublicKey key;

  bool Flag(CK_ATTRIBUTE_TYPE type) const;
};

constexpr CK_USER_TYPE kNoLogin = ~CK_USER_TYPE(0);

// A token: one application of one key.
struct Token {
  CK_SLOT_ID id = 0;
  std::string device;  // the name SKF_EnumDev gives
  std::string app_name;
  DEVHANDLE dev = nullptr;
  HAPPLICATION app = nullptr;
  DEVINFO info{};
  bool removed = false;  // the key was pulled: every session answers CKR_DEVICE_REMOVED
  bool objects_loaded = false;
  std::vector<Object> objects;
  std::vector<HCONTAINER> containers;
  CK_USER_TYPE login = kNoLogin;  // CKU_USER or CKU_SO after a login through this module
  std::string so_pin;  // kept while the SO is logged in, for C_InitPIN; wiped at logout

  bool LoggedIn() const { return login == CKU_USER || login == CKU_SO; }
  Object* Find(CK_OBJECT_HANDLE handle);
};

enum class Op { None, Find, Sign, Decrypt };

struct Session {
  CK_SESSION_HANDLE handle = 0;
  CK_SLOT_ID slot = 0;
  CK_FLAGS flags = 0;
  // The active operation.
  Op op = Op::None;
  CK_MECHANISM_TYPE mechanism = 0;
  CK_OBJECT_HANDLE key = 0;
  Bytes param;  // the mechanism parameter (SM2 signer ID)
  Bytes data;   // data gathered by the Update functions
  std::vector<CK_OBJECT_HANDLE> found;
  size_t found_next = 0;

  void EndOp() {
    op = Op::None;
    data.clear();
    param.clear();
    found.clear();
    found_next = 0;
  }
};

// Everything the module keeps between calls, guarded by Lock().
struct State {
  bool initialized = false;
  pid_t pid = 0;  // the process that initialized: a forked child starts again
  std::map<std::string, std::vector<CK_SLOT_ID>> devices;  // device name -> its slots
  std::map<CK_SLOT_ID, std::unique_ptr<Token>> tokens;
  std::map<CK_SESSION_HANDLE, Session> sessions;
  std::vector<CK_SLOT_ID> events;  // slots plugged or pulled, for C_WaitForSlotEvent
  CK_SLOT_ID next_slot = 1;
  CK_SESSION_HANDLE next_session = 1;
  CK_OBJECT_HANDLE next_object = 1;
  bool waiting = false;  // a thread is blocked in SKF_WaitForDevEvent
};

// A recursive lock that a forked child can set up again (the parent's state of it is
// meaningless there).
class Mutex {
 public:
  Mutex() { Init(); }
  void Init();
  void lock() { pthread_mutex_lock(&m_); }
  void unlock() { pthread_mutex_unlock(&m_); }

 private:
  pthread_mutex_t m_;
};

State& St();
std::unique_lock<Mutex> Lock();
// CKR_CRYPTOKI_NOT_INITIALIZED unless C_Initialize ran in this process.
CK_RV CheckInit();
// Runs fn, turning an escaping exception into CKR_HOST_MEMORY or CKR_GENERAL_ERROR.
CK_RV Guard(const std::function<CK_RV()>& fn);

// --- slots.cpp ---
// Brings the slot list up to date with the keys attached now.
void RefreshSlots();
// The token of a slot; null when the slot is unknown or its key was pulled.
Token* FindToken(CK_SLOT_ID slot);
// Marks a token's key pulled when SKF says it is gone; true then.
bool CheckRemoved(Token* token);
// Maps an SKF result to a CKR, checking whether the key went away.
CK_RV MapSkf(ULONG sar, Token* token);
// Mechanisms the token's key supports.
std::vector<CK_MECHANISM_TYPE> Mechanisms(const Token& token);
bool MechanismInfo(const Token& token, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info);

// --- objects.cpp ---
// Reads the containers' keys and certificates into token->objects (once).
CK_RV LoadObjects(Token* token);
void CloseObjects(Token* token);
// Whether the session may see the object.
bool Visible(const Token& token, const Object& object);

// --- sessions.cpp ---
// The session and its token; CKR_SESSION_HANDLE_INVALID, CKR_DEVICE_REMOVED otherwise.
CK_RV GetSession(CK_SESSION_HANDLE handle, Session** session, Token** token);
// Ends every session of a slot (and the module's login view of it).
void DropSessions(CK_SLOT_ID slot);

// --- helpers ---
// Copies text into a blank-padded fixed field.
void Pad(CK_UTF8CHAR* field, size_t size, const std::string& text);
// Text of a zero-terminated field of at most size bytes.
std::string Text(const char* field, size_t size);
// Splits an SKF name list.
std::vector<std::string> NameList(const std::vector<char>& list);
// Wipes a secret.
void Wipe(std::string* secret);

// The frame of an entry point: body() runs inside Guard, under the module lock, once
// C_Initialize has run in this process.
template <class Body>
CK_RV Locked(Body&& body) {
  return Guard([&]() -> CK_RV {
    auto lock = Lock();
    if (CK_RV rv = CheckInit()) return rv;
    return body();
  });
}

// The same for an entry point on a session: body(session, token) once the handle is valid.
template <class Body>
CK_RV OnSession(CK_SESSION_HANDLE hSession, Body&& body) {
  return Locked([&]() -> CK_RV {
    Session* s = nullptr;
    Token* t = nullptr;
    if (CK_RV rv = GetSession(hSession, &s, &t)) return rv;
    return body(s, t);
  });
}

}  // namespace kp11
