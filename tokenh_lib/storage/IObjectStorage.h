// The storage behaviours of a stored object, one operation each (32-bit results): the whole
// object, its attribute record, its value and its index entry.
#pragma once

// Each interface holds exactly one pure virtual operation, so a storage set can mix
// implementations operation by operation. The virtual destructor lets CPkcsStorage delete an
// implementation through its interface pointer.
class IObjectLoad {
 public:
  virtual ~IObjectLoad() = default;
  virtual unsigned int Load() = 0;
};
class IObjectSave {
 public:
  virtual ~IObjectSave() = default;
  virtual unsigned int Save() = 0;
};
class IObjectDelete {
 public:
  virtual ~IObjectDelete() = default;
  virtual unsigned int Delete() = 0;
};
// The attribute, value and index-file interfaces split an object's storage into pieces that
// CPkcsStorage fills separately, as MakeMass2 does with family-2 classes.
class IObjectLoadAttr {
 public:
  virtual ~IObjectLoadAttr() = default;
  virtual unsigned int LoadAttr() = 0;
};
class IObjectSaveAttr {
 public:
  virtual ~IObjectSaveAttr() = default;
  virtual unsigned int SaveAttr() = 0;
};
class IObjectDeleteAttr {
 public:
  virtual ~IObjectDeleteAttr() = default;
  virtual unsigned int DeleteAttr() = 0;
};
class IObjectLoadValue {
 public:
  virtual ~IObjectLoadValue() = default;
  virtual unsigned int LoadValue() = 0;
};
class IObjectSaveValue {
 public:
  virtual ~IObjectSaveValue() = default;
  virtual unsigned int SaveValue() = 0;
};
class IObjectDeleteValue {
 public:
  virtual ~IObjectDeleteValue() = default;
  virtual unsigned int DeleteValue() = 0;
};
// Index files get only save and delete interfaces; no load interface is declared.
class IObjectSaveIndexFile {
 public:
  virtual ~IObjectSaveIndexFile() = default;
  virtual unsigned int SaveIndexFile() = 0;
};
class IObjectDeleteIndexFile {
 public:
  virtual ~IObjectDeleteIndexFile() = default;
  virtual unsigned int DeleteIndexFile() = 0;
};
