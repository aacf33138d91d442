// The base of every object that has a stored form on a token.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "CBaseObject.h"

class CAttributeList;
class CAttributeCopyToContent;
class CPkcsStorage;
class CUKeyBase;

class CPkcsBase : public CBaseObject {
 public:
  // An owning pointer whose deleter is fixed where the object is handed over, so this
  // class needs only the declarations of the parts it owns.
  template <class T>
  using Owned = std::unique_ptr<T, void (*)(T*)>;

  CPkcsBase() = default;
  // Deletes the attribute list, the storage (with its behaviours), the extra object and
  // the content copier, in that order.
  ~CPkcsBase() override;
  CPkcsBase(const CPkcsBase&) = delete;
  CPkcsBase& operator=(const CPkcsBase&) = delete;

  // The base version throws the C string "not implement".
  virtual CPkcsBase* Clone();
  // The device object the stored object lives on.
  virtual CUKeyBase* GetUKey() const = 0;
  // The base version throws the C string "not implement".
  virtual uint32_t GetProperty();
  virtual CAttributeList* GetAttrList() const { return m_pAttrList.get(); }
  // Traces the attribute list.
  void PrintDebugInfo() const override;

  template <class T>
  void SetAttributeList(std::unique_ptr<T> list) {
    m_pAttrList = Own<CAttributeList>(std::move(list));
    m_pAttrOps = &AttrOpsOf<T>::kOps;
  }

  // Diagnostics: the attribute list in its stored record form (through the content copier,
  // when the object has one) written to a file, and a list read back from such a file (the
  // list is reset first). 0 on success; 5 when the file cannot be opened, read or written;
  // otherwise the list's own result. No list: 7.
  unsigned long DebugAttrSave(const char* path) const;
  unsigned long DebugAttrLoad(const char* path);
  template <class T>
  void SetStorage(std::unique_ptr<T> storage) {
    m_pStorage = Own<CPkcsStorage>(std::move(storage));
  }
  CPkcsStorage* GetStorage() const { return m_pStorage.get(); }
  // The family-specific auxiliary object, of any type.
  template <class T>
  void SetExtra(std::unique_ptr<T> extra) {
    m_pExtra = Own<void>(std::move(extra));
  }
  template <class T>
  T* GetExtra() const {
    return static_cast<T*>(m_pExtra.get());
  }
  template <class T>
  void SetContentCopier(std::unique_ptr<T> copier) {
    m_pContentCopier = Own<CAttributeCopyToContent>(std::move(copier));
  }
  CAttributeCopyToContent* GetContentCopier() const { return m_pContentCopier.get(); }

 private:
  // What the diagnostics need of the attribute list, bound where its type is complete.
  struct AttrOps {
    void (*trace)(const CAttributeList*);
    unsigned long (*save)(const CAttributeList*, const CAttributeCopyToContent*,
                          std::vector<unsigned char>&);
    unsigned long (*load)(CAttributeList*, const std::vector<unsigned char>&);
  };
  template <class T>
  struct AttrOpsOf {
    static constexpr AttrOps kOps = {
        [](const CAttributeList* l) { static_cast<const T*>(l)->Trace(); },
        [](const CAttributeList* l, const CAttributeCopyToContent* copier,
           std::vector<unsigned char>& out) -> unsigned long {
          return static_cast<const T*>(l)->CopyObjectToContent(copier, out);
        },
        [](CAttributeList* l, const std::vector<unsigned char>& in) -> unsigned long {
          static_cast<T*>(l)->reset();
          return static_cast<T*>(l)->PasteObjectFromContent(in);
        }};
  };

  template <class Base, class T>
  static Owned<Base> Own(std::unique_ptr<T> object) {
    static_assert(std::is_void<Base>::value || std::is_base_of<Base, T>::value,
                  "object of the wrong type");
    return Owned<Base>(object.release(), [](Base* p) { delete static_cast<T*>(p); });
  }

  Owned<CAttributeList> m_pAttrList{nullptr, nullptr};
  Owned<CPkcsStorage> m_pStorage{nullptr, nullptr};
  Owned<void> m_pExtra{nullptr, nullptr};
  Owned<CAttributeCopyToContent> m_pContentCopier{nullptr, nullptr};
  const AttrOps* m_pAttrOps = nullptr;
};
