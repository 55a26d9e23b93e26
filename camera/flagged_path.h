#pragma once
// CKFlaggedPath: a parameter walked along a curve, with flags at positions
// along it whose event lists fire when the walk passes them, and roll keys
// (at flag positions) that turn the walker's up vector about the path.
//
// Record (load mode 0): curve reference, u32 flag count F, f32 current
// parameter, F flag positions (ascending), F event lists, u32 R and R roll
// keys {u32 flag index, f32 roll in degrees} in ascending position order.
// A key naming a flag at or past F is dropped (logged).

#include <cstdint>
#include <memory>
#include <vector>

#include "core/math/math.h"
#include "core/objects/object.h"
#include "input_logic/event_list.h"

class CKCurve;

class CKFlaggedPath : public CKObject {
  K_CLASS(CKFlaggedPath, CKObject, kFamilyLogic, 23)
 public:
  struct RollKey {
    std::uint32_t m_u32Flag;
    float m_fRoll;  // degrees
  };

  CKFlaggedPath();
  ~CKFlaggedPath() override;

  void ReleaseData() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  // Fires the flags passed between the stored parameter and `q` (in
  // increasing index order whichever the direction), stores `q` and evaluates
  // the curve there. An up vector asked for needs the tangent, which is then
  // computed whether or not `tangent` is given.
  void AdvanceTo(CKVector3* position, float q, CKVector3* tangent = nullptr, CKVector3* up = nullptr);
  void AdvanceTo(float q);
  // As AdvanceTo, firing nothing.
  void SetParameter(CKVector3* position, float q, CKVector3* tangent = nullptr, CKVector3* up = nullptr);
  void SetParameter(float q);

  // Roll in degrees at `q`, interpolated between the keys (0 before the first
  // key's previous point at 0, the last key's roll past the last key).
  float GetRollAt(float q) const;
  // Roll of the last key whose position lies below `q`.
  float GetStepRollAt(float q) const;
  // The up vector for the unit tangent at `q`.
  CKVector3 GetUpVector(const CKVector3& tangent, float q) const;

  CKCurve* GetCurve() const { return m_pCurve; }
  float GetParameter() const { return m_fParameter; }
  std::uint32_t GetFlagCount() const { return m_u32FlagCount; }
  float GetFlagPosition(std::uint32_t i) const { return m_Positions[i]; }
  CKEventList& GetFlagEvents(std::uint32_t i) { return m_pEvents[i]; }
  const std::vector<RollKey>& GetRollKeys() const { return m_RollKeys; }

 private:
  // The highest flag index whose position is below `p`, or -1.
  std::int64_t LastFlagBelow(float p) const;
  void Evaluate(CKVector3* position, float q, CKVector3* tangent, CKVector3* up);
  void FreeFlags();

  CKCurve* m_pCurve = nullptr;  // not owned
  std::uint32_t m_u32FlagCount = 0;
  float m_fParameter = 0.0f;
  std::vector<float> m_Positions;
  std::unique_ptr<CKEventList[]> m_pEvents;  // none when F is 0
  std::vector<RollKey> m_RollKeys;
};
