#pragma once
// The hero ball's level record as the event-ball tests write it: the hook's record, then the
// 71 items with the values the tests name (every other float 0, references null).

#include "tests/support/kwn_writer.h"

namespace balltest {

struct BallValues {
  float m_fLifeTime = 0.0f;
  float m_fRadius = 0.5f;
  float m_fGravity = 10.0f;
  float m_fReach = 0.5f;
  float m_afThrowAngle[2] = {45.0f, 60.0f};
  float m_afThrowSpeed[2] = {10.0f, 12.0f};
  float m_afSpawn[3] = {0.0f, 0.0f, 0.0f};
  float m_fItem31 = 0.0f;   // the word item 38 replaces
  float m_fSteering = 0.0f;  // item 38
  KwnObjectRef m_Volume = kKwnNullRef;  // the collision volume (a record names it or its scene node)
};

inline void WriteHeroBallRecord(kwn::KwnBytes& b, const BallValues& v = BallValues{}) {
  b.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef();  // the hook's record
  b.NullRef().NullRef();
  b.Ref(v.m_Volume);
  for (int r = 3; r < 10; ++r) b.NullRef();
  b.U32(0xFFFFFFFFu).U32(0).F32(1.0f);                        // trail colours, particle size
  b.F32(v.m_afSpawn[0]).F32(v.m_afSpawn[1]).F32(v.m_afSpawn[2]);
  b.F32(v.m_fLifeTime).F32(v.m_fRadius).F32(v.m_fRadius).F32(v.m_fRadius).F32(0.0f);  // items 15-19
  for (int item = 20; item <= 56; ++item) {
    float value = 0.0f;
    if (item == 20) value = v.m_fReach;
    if (item == 27) value = v.m_fGravity;
    if (item == 35) value = 0.5f;
    if (item == 31) value = v.m_fItem31;
    if (item == 38) value = v.m_fSteering;
    if (item == 39 || item == 40) value = v.m_afThrowAngle[item - 39];
    if (item == 41 || item == 42) value = v.m_afThrowSpeed[item - 41];
    b.F32(value);
  }
  for (int list = 0; list < 4; ++list) b.U32(0);
  b.F32(1.0f).I32(-1).NullRef();
  for (int f = 0; f < 7; ++f) b.F32(0.0f);
  b.NullRef();
}

}  // namespace balltest
