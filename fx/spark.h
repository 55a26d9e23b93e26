#pragma once
// The spark effect: bursts of short-lived streaks thrown from a box at a
// placement. Each spark flies along its own direction, slowed by drag and
// bent by a constant acceleration, grows or shrinks and fades, and is drawn
// as one camera-facing quad (a particle of the node's particle tank)
// stretched along its direction.
//
// CKSparkFxData holds the parameters, CKSparkNodeFx plays one emitter with a
// pool of CKSpark records the level gives it as a linked free list.
//
// Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "fx/fx_node.h"

struct GfxTexture;
class CGeometry;
class CKSparkNodeFx;

// Flags of a spark data.
inline constexpr std::uint16_t kSparkRandomColour = 0x1;  // colours between A and B, else A
inline constexpr std::uint16_t kSparkOneBurst = 0x2;      // one burst only
inline constexpr std::uint16_t kSparkEndless = 0x4;       // bursts never end

// One spark of a node's pool. Its level record is the next spark of the free list.
class CKSpark : public CKObject {
  K_CLASS(CKSpark, CKObject, kFamilyLogic, 151)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  CKObject* m_pNext = nullptr;  // as read; the node checks its kind
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vDirection{0.0f, 0.0f, 0.0f};
  CKVector3 m_vAcceleration{0.0f, 0.0f, 0.0f};
  float m_afSize[2] = {};   // width, height
  float m_fAge = 0.0f;
  float m_fLife = 0.0f;
  float m_afSizeRate[2] = {};
  float m_fSpeed = 0.0f;
  float m_fDrag = 0.0f;
  std::uint8_t m_au8EndColour[4] = {};
  std::uint8_t m_au8Colour[4] = {};
  float m_fFadeRate = 0.0f;
  float m_afColour[4] = {};  // the current colour's exact channels
  CKSparkNodeFx* m_pPool = nullptr;  // the node whose pool holds the spark
};

class CKSparkFxData : public CKFxData {
  K_CLASS(CKSparkFxData, CKFxData, kFamilyLogic, 147)
 public:
  static constexpr std::uint16_t kMsgPlace = 0x1B00;

  ~CKSparkFxData() override;

  std::uint32_t GetNodeType() override;
  // The base record, then (mode 0) the fields in their record order. 0
  // (logged) when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Mode 0: the identity placement.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Frees the placement and drops the texture.
  void ReleaseData() override;
  // 0x1B00: the placement, then a node started that ends by itself.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  // Copies `matrix` into the placement (created when missing).
  void SetPlacement(const CKMatrix& matrix);
  const CKMatrix* GetPlacement() const { return m_pPlacement; }
  // Sets the placement, then starts the first free node with this data as
  // owner (not kept). Answers it (null: none free).
  CKSparkNodeFx* Place(const CKMatrix& placement);

  GfxTexture* m_pTexture = nullptr;  // one reference held
  std::uint8_t m_u8BlendMode = 0;
  float m_afSpeed[2] = {};           // base, range
  CKVector3 m_vAccelBase{0.0f, 0.0f, 0.0f};
  CKVector3 m_vAccelRange{0.0f, 0.0f, 0.0f};
  float m_afDrag[2] = {};
  float m_afLife[2] = {};
  float m_afInterval[2] = {};
  std::uint8_t m_u8PerBurst = 0;
  float m_afStartSizeBase[2] = {};   // width, height
  float m_afStartSizeRange[2] = {};
  float m_afEndSizeBase[2] = {};
  float m_afEndSizeRange[2] = {};
  CKVector3 m_vDirBase{0.0f, 0.0f, 0.0f};
  CKVector3 m_vDirRange{0.0f, 0.0f, 0.0f};
  CKVector3 m_vBox{0.0f, 0.0f, 0.0f};
  std::uint8_t m_au8StartA[4] = {};
  std::uint8_t m_au8StartB[4] = {};
  std::uint8_t m_au8EndA[4] = {};
  std::uint8_t m_au8EndB[4] = {};
  float m_fEmissionTime = 0.0f;
  std::uint16_t m_u16Flags = 0;

 private:
  CKMatrix* m_pPlacement = nullptr;  // owned
};

class CKSparkNodeFx : public CKNode3dFx {
  K_CLASS(CKSparkNodeFx, CKNode3dFx, kFamilyLogic, 145)
 public:
  ~CKSparkNodeFx() override;

  // The base record, then (mode 0) the first free spark and the capacity.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  // Builds the free list from the sparks' next references and readies the tank.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void ReleaseData() override;

  void Start() override;
  void Stop() override;
  void Update(CKClock* frame) override;
  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override;

  // Gives the node its sparks (the free list's first spark; the list goes on
  // through each spark's next reference, ending at a repeat).
  void SetSparks(CKSpark* first);
  void SetCapacity(std::uint32_t capacity) { m_u32Capacity = capacity; }

  std::uint32_t GetCapacity() const { return m_u32Capacity; }
  std::uint32_t GetActiveCount() const { return m_u32ActiveCount; }
  std::uint32_t GetFreeCount() const { return static_cast<std::uint32_t>(m_Free.size()); }
  // Active sparks, newest first.
  const std::vector<CKSpark*>& GetActive() const { return m_Active; }
  float GetEmissionLeft() const { return m_fEmissionLeft; }
  float GetBurstTimer() const { return m_fBurstTimer; }
  const CKMatrix* GetEmitter() const { return m_pEmitter; }
  CGeometry* GetSparkGeometry() const { return m_pGeometry; }

 private:
  // Starts up to `count` free sparks.
  void Burst(std::uint32_t count);
  void Birth(CKSpark* spark);
  void FreeAll();

  CKSparkFxData* m_pData = nullptr;
  std::vector<CKSpark*> m_Active;  // newest first
  std::vector<CKSpark*> m_Free;    // the list's front at the back
  CKSpark* m_pFirstSpark = nullptr;  // as read; saved back
  CGeometry* m_pGeometry = nullptr;
  std::uint32_t m_u32Capacity = 0;
  std::uint32_t m_u32ActiveCount = 0;
  float m_fEmissionLeft = 0.0f;
  float m_fBurstTimer = 0.0f;
  CKMatrix* m_pEmitter = nullptr;  // owned
};
