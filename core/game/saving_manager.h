#pragma once
// CKSavingManager: collects the objects that take part in a save, writes their
// state as a save stream (core/game/save_stream.h), and is the streams' reference
// writer: while a save runs, every object an object's Save writes is named by
// its KwnObjectRef.
//
// Objects join a save by calling RegisterForSave from their Reset when the
// reset carries a save mode (4 per-level block, 5 profile, 6 records);
// registration outside a save records nothing. Main thread only.

#include <cstdint>

#include "core/objects/object.h"
#include "core/io/stream.h"

// Names an object of the loaded tables for a save stream: the loader's tables
// (the loading manager implements it). Answers kKwnNullRef for null or an
// object outside the tables, kKwnExternalRef when the object's class record
// is identified by unique ids, else the object's table reference.
class CKObjectRefSource {
 public:
  virtual KwnObjectRef FindObjectRef(const CKBase* object) = 0;
  // For a game-file object, which lives outside the level tables: one the game
  // file created is named by the id the file gave it (kKwnExternalRef, the id
  // copied to *id); one it fetched by its game-file reference. kKwnNullRef for
  // any other object.
  virtual KwnObjectRef FindGameFileRef(const CKBase* object, CKUniqueId* id) {
    (void)object;
    (void)id;
    return kKwnNullRef;
  }

 protected:
  ~CKObjectRefSource() = default;
};

class CKSavingManager : public CKBase, public CKReferenceWriter {
  K_CLASS(CKSavingManager, CKBase, kFamilyLogic, 6)
 public:
  static constexpr std::uint32_t kListGrowth = 10;
  static constexpr std::uint32_t kInitialWordA = 8;

  CKSavingManager() = default;
  ~CKSavingManager() override;

  // While a save runs: the object's index when it is listed already, else it is
  // appended and the new count is answered. Outside a save nothing is recorded
  // and the save mode (7) is answered. `reserved` is ignored.
  virtual std::uint32_t RegisterForSave(CKObject* object, std::uint32_t reserved);
  virtual void SetState(std::uint8_t state) { m_u8State = state; }
  virtual std::uint8_t GetState() const { return m_u8State; }
  virtual std::uint32_t GetWordA() const { return m_u32WordA; }
  virtual std::uint32_t GetWordB() const { return m_u32WordB; }

  // CKReferenceWriter. Outside a save every object is written as the null reference.
  KwnObjectRef GetObjectRef(const CKBase* object, CKUniqueId* id) override;
  const char* GetTextureName(const GfxTexture* texture) override;

  virtual std::int32_t Init() { return 1; }
  virtual std::int32_t Shutdown() {
    ReleaseData();
    return 1;
  }
  // Runs the registration pass (Reset(mode) on the game loop and the core
  // manager) and writes the registered objects' save stream at the stream's
  // position. Mode 4, 5 or 6. A save started from an object's Save (nested)
  // keeps the outer save's list and mode. Answers 1; 0 (logged, nothing
  // written) for another mode, when saves are nested too deep, or when the
  // list cannot be allocated.
  virtual std::int32_t Save(CKStream* stream, std::uint32_t mode, std::uint32_t extra);

  // Writes the save into the `blockSize` bytes of `stream` at `blockStart`
  // (positions in the save stream are those of `stream`). A save that does
  // not fit leaves the stream untouched and answers 0 (logged), so a block
  // never runs into the one after it. Answers 1 when written.
  std::int32_t SaveToBlock(CKStream* stream, std::uint32_t mode, std::uint32_t extra, std::int32_t blockStart,
                           std::int32_t blockSize);

  bool IsSaving() const { return m_u32SaveMode >= kModeLevelSave && m_u32SaveMode <= kModeSaveRecords; }
  std::uint32_t GetSaveMode() const { return m_u32SaveMode; }
  std::uint32_t GetListCount() const { return m_u32Count; }
  CKObject* GetListed(std::uint32_t index) const { return index < m_u32Count ? m_ppList[index] : nullptr; }

  // The tables that name objects in save streams: `source` when set (streams
  // written outside the loader's tables: tools, tests), else the directory's
  // loading manager when it provides them.
  void SetObjectRefSource(CKObjectRefSource* source) { m_pRefSource = source; }
  CKObjectRefSource* GetObjectRefSource() const;

 private:
  void FreeList();

  std::uint8_t m_u8State = 0;
  std::uint32_t m_u32WordA = kInitialWordA;
  std::uint32_t m_u32WordB = 0;
  std::uint32_t m_u32Count = 0;
  CKObject** m_ppList = nullptr;  // owned; null outside a save
  std::uint32_t m_u32Capacity = 0;
  std::uint32_t m_u32Reserved = 0;
  std::uint32_t m_u32SaveMode = kModeOwnBlock;  // 4..6 while a save runs
  CKObjectRefSource* m_pRefSource = nullptr;
};

// Registers an object with the directory's saving manager (nothing when there is none).
void RegisterObjectForSave(CKObject* object);
// The shared Reset bodies of objects that join every save list (any mode) or
// only the level's (mode 0). Both answer 1.
std::int32_t AddToSaveList(CKObject* object);
std::int32_t AddToSaveListInLevelMode(CKObject* object, std::uint32_t mode);

// The size of the block a save of `mode` is written into: the per-level block
// (mode 4), the profile section (5) or the records section (6) of the build
// record; 0 for any other mode.
std::int32_t SaveBlockSize(std::uint32_t mode);
