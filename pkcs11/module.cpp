// The module's entry points: initialisation, the function list, the functions it does not
// offer, and the shared helpers.
#include <openssl/crypto.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "module.h"

namespace kp11 {

namespace {
// A single lock serialises every entry point of the module across all threads.
Mutex g_mutex;
State* g_state = new State;  // never destroyed: other threads may still call in at exit

void AfterForkInChild() {
  // The lock may have been held by a thread that does not exist here; the state belongs to
  // the parent's connections, so the child must call C_Initialize and starts from nothing.
  g_mutex.Init();
  // Only the flag is cleared here; the maps are dropped by C_Initialize through Reset(false),
  // which skips the SKF calls.
  g_state->initialized = false;
}

// A static object, so the child handler is registered when the library is loaded, before any entry
// point runs.
struct AtFork {
  AtFork() { pthread_atfork(nullptr, nullptr, AfterForkInChild); }
} g_at_fork;
}  // namespace

// The mutex is recursive, so a thread that holds the lock may take it again through a helper
// without deadlocking; Init also re-creates the lock in a forked child.
void Mutex::Init() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m_, &attr);
  pthread_mutexattr_destroy(&attr);
}

State& St() { return *g_state; }
std::unique_lock<Mutex> Lock() { return std::unique_lock<Mutex>(g_mutex); }

CK_RV CheckInit() {
  // The pid check makes a forked child report CKR_CRYPTOKI_NOT_INITIALIZED even before its fork
  // handler's effect is seen.
  return St().initialized && St().pid == getpid() ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED;
}

// Exceptions never cross the C boundary: allocation failure becomes CKR_HOST_MEMORY and anything
// else CKR_GENERAL_ERROR.
CK_RV Guard(const std::function<CK_RV()>& fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return CKR_HOST_MEMORY;
  } catch (...) {
    return CKR_GENERAL_ERROR;
  }
}

// The fixed PKCS#11 text fields are space-padded and not NUL-terminated; for example, "Karvel" in
// a 32-byte field leaves 26 trailing spaces, and longer text is cut at the field size.
void Pad(CK_UTF8CHAR* field, size_t size, const std::string& text) {
  memset(field, ' ', size);
  memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

// Reads at most size bytes and stops at the first NUL, so a full field with no terminator is still
// read safely.
std::string Text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Splits a list of NUL-terminated names that ends with an empty name: the bytes a\0bc\0\0 give "a"
// and "bc". Parsing stops at the empty name or at the end of the buffer.
std::vector<std::string> NameList(const std::vector<char>& list) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i < list.size() && list[i] != '\0') {
    size_t end = i;
    while (end < list.size() && list[end] != '\0') ++end;
    names.emplace_back(&list[i], end - i);
    i = end + 1;
  }
  return names;
}

void Wipe(std::string* secret) {
  // The bytes are overwritten with OPENSSL_cleanse before the clear, so the PIN does not stay in
  // freed memory.
  if (!secret->empty()) OPENSSL_cleanse(&(*secret)[0], secret->size());
  secret->clear();
}

// Forgets every slot and session; with release, gives the SKF handles back first.
static void Reset(bool release) {
  State& st = St();
  // release is false after a fork, when the handles belong to the parent's connections and must
  // not be used.
  if (release) {
    for (auto& entry : st.tokens) {
      Token* t = entry.second.get();
      CloseObjects(t);
      if (t->app != nullptr) SKF_CloseApplication(t->app);
      Wipe(&t->so_pin);
    }
    // Each device entry lists its slots; the handle is taken from the first slot's token, so each
    // device is disconnected once even when it backs several slots.
    for (auto& entry : st.devices) {
      if (entry.second.empty()) continue;
      auto it = st.tokens.find(entry.second.front());
      if (it != st.tokens.end() && it->second->dev != nullptr) SKF_DisConnectDev(it->second->dev);
    }
  }
  // Clearing tokens last drops the objects whose handles were closed above.
  st.tokens.clear();
  st.devices.clear();
  st.sessions.clear();
  st.events.clear();
}

}  // namespace kp11

using namespace kp11;

extern "C" {

CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
  return Guard([&]() -> CK_RV {
    auto lock = Lock();
    if (pInitArgs != nullptr) {
      auto* args = static_cast<CK_C_INITIALIZE_ARGS*>(pInitArgs);
      if (args->pReserved != nullptr) return CKR_ARGUMENTS_BAD;
      // The four mutex callbacks count together: all four or none, any other mix is
      // CKR_ARGUMENTS_BAD.
      const int given = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) +
                        (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
      if (given != 0 && given != 4) return CKR_ARGUMENTS_BAD;
      // The module always locks with the system's primitives, which serve either way.
    }
    State& st = St();
    // Initialised in this same process means the caller initialised twice; an initialised state
    // inherited through fork falls through and is rebuilt.
    if (st.initialized && st.pid == getpid()) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    // In a forked child the handles are the parent's: forget them without using them.
    Reset(false);
    st.initialized = true;
    st.pid = getpid();
    // RefreshSlots runs under the lock taken above.
    RefreshSlots();
    st.events.clear();  // the keys found now are no news to a waiting caller
    return CKR_OK;
  });
}

CK_RV C_Finalize(CK_VOID_PTR pReserved) {
  return Locked([&]() -> CK_RV {
    if (pReserved != nullptr) return CKR_ARGUMENTS_BAD;
    State& st = St();
    // The flag is cleared first, so calls that wait for the lock after this one see the module as
    // not initialised.
    st.initialized = false;
    // A thread blocked in a wait for device events is woken so it does not keep waiting after the
    // state is torn down.
    if (st.waiting) SKF_CancelWaitForDevEvent();
    Reset(true);
    return CKR_OK;
  });
}

CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
  return Locked([&]() -> CK_RV {
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    memset(pInfo, 0, sizeof *pInfo);
    pInfo->cryptokiVersion.major = CRYPTOKI_VERSION_MAJOR;
    pInfo->cryptokiVersion.minor = CRYPTOKI_VERSION_MINOR;
    Pad(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "Karvel");
    Pad(pInfo->libraryDescription, sizeof pInfo->libraryDescription, "Karvel PKCS#11 over SKF");
    pInfo->libraryVersion.major = 1;
    pInfo->libraryVersion.minor = 0;
    return CKR_OK;
  });
}

// Functions the module does not offer: key generation, object creation and changes, the
// operations it has no use for.
#define KP11_UNSUPPORTED(name, params)                 \
  CK_RV name params {                                  \
    auto lock = Lock();                                \
    if (CK_RV rv = CheckInit()) return rv;             \
    return CKR_FUNCTION_NOT_SUPPORTED;                 \
  }

// Each unsupported function still takes the lock and checks initialisation, so before C_Initialize
// it reports CKR_CRYPTOKI_NOT_INITIALIZED rather than CKR_FUNCTION_NOT_SUPPORTED.
KP11_UNSUPPORTED(C_InitToken, (CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR))
KP11_UNSUPPORTED(C_GetOperationState, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
KP11_UNSUPPORTED(C_SetOperationState,
                 (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE))
KP11_UNSUPPORTED(C_CreateObject, (CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
KP11_UNSUPPORTED(C_CopyObject,
                 (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
KP11_UNSUPPORTED(C_DestroyObject, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE))
KP11_UNSUPPORTED(C_SetAttributeValue, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG))
KP11_UNSUPPORTED(C_EncryptInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
KP11_UNSUPPORTED(C_Encrypt, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
KP11_UNSUPPORTED(C_EncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
KP11_UNSUPPORTED(C_EncryptFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
KP11_UNSUPPORTED(C_DigestInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR))
KP11_UNSUPPORTED(C_Digest, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
KP11_UNSUPPORTED(C_DigestUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
KP11_UNSUPPORTED(C_DigestKey, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE))
KP11_UNSUPPORTED(C_DigestFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
KP11_UNSUPPORTED(C_SignRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
KP11_UNSUPPORTED(C_SignRecover, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
KP11_UNSUPPORTED(C_VerifyInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
KP11_UNSUPPORTED(C_Verify, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG))
KP11_UNSUPPORTED(C_VerifyUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
KP11_UNSUPPORTED(C_VerifyFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
KP11_UNSUPPORTED(C_VerifyRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
KP11_UNSUPPORTED(C_VerifyRecover, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
KP11_UNSUPPORTED(C_DigestEncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
KP11_UNSUPPORTED(C_DecryptDigestUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
KP11_UNSUPPORTED(C_SignEncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
KP11_UNSUPPORTED(C_DecryptVerifyUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
KP11_UNSUPPORTED(C_GenerateKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
KP11_UNSUPPORTED(C_GenerateKeyPair, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG,
                                     CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR))
KP11_UNSUPPORTED(C_WrapKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE,
                             CK_BYTE_PTR, CK_ULONG_PTR))
KP11_UNSUPPORTED(C_UnwrapKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG,
                               CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
KP11_UNSUPPORTED(C_DeriveKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR,
                               CK_ULONG, CK_OBJECT_HANDLE_PTR))

CK_RV C_SeedRandom(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) {
  auto lock = Lock();
  if (CK_RV rv = CheckInit()) return rv;
  return CKR_RANDOM_SEED_NOT_SUPPORTED;
}

CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) {
  auto lock = Lock();
  if (CK_RV rv = CheckInit()) return rv;
  // Like C_CancelFunction below, returns the code PKCS#11 defines for modules that do not run
  // functions in parallel.
  return CKR_FUNCTION_NOT_PARALLEL;
}

CK_RV C_CancelFunction(CK_SESSION_HANDLE) {
  auto lock = Lock();
  if (CK_RV rv = CheckInit()) return rv;
  return CKR_FUNCTION_NOT_PARALLEL;
}

// The entries must follow the field order of CK_FUNCTION_LIST, because callers reach the functions
// through these fields and not by name.
static CK_FUNCTION_LIST g_functions = {
    {CRYPTOKI_VERSION_MAJOR, CRYPTOKI_VERSION_MINOR},
    C_Initialize, C_Finalize, C_GetInfo, C_GetFunctionList, C_GetSlotList, C_GetSlotInfo,
    C_GetTokenInfo, C_GetMechanismList, C_GetMechanismInfo, C_InitToken, C_InitPIN, C_SetPIN,
    C_OpenSession, C_CloseSession, C_CloseAllSessions, C_GetSessionInfo, C_GetOperationState,
    C_SetOperationState, C_Login, C_Logout, C_CreateObject, C_CopyObject, C_DestroyObject,
    C_GetObjectSize, C_GetAttributeValue, C_SetAttributeValue, C_FindObjectsInit, C_FindObjects,
    C_FindObjectsFinal, C_EncryptInit, C_Encrypt, C_EncryptUpdate, C_EncryptFinal, C_DecryptInit,
    C_Decrypt, C_DecryptUpdate, C_DecryptFinal, C_DigestInit, C_Digest, C_DigestUpdate,
    C_DigestKey, C_DigestFinal, C_SignInit, C_Sign, C_SignUpdate, C_SignFinal, C_SignRecoverInit,
    C_SignRecover, C_VerifyInit, C_Verify, C_VerifyUpdate, C_VerifyFinal, C_VerifyRecoverInit,
    C_VerifyRecover, C_DigestEncryptUpdate, C_DecryptDigestUpdate, C_SignEncryptUpdate,
    C_DecryptVerifyUpdate, C_GenerateKey, C_GenerateKeyPair, C_WrapKey, C_UnwrapKey, C_DeriveKey,
    C_SeedRandom, C_GenerateRandom, C_GetFunctionStatus, C_CancelFunction, C_WaitForSlotEvent,
};

// Exported with default visibility so a loader can find it by name. It takes no lock and needs no
// initialisation, since callers use it before C_Initialize.
__attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
  if (ppFunctionList == nullptr) return CKR_ARGUMENTS_BAD;
  *ppFunctionList = &g_functions;
  return CKR_OK;
}

}  // extern "C"
