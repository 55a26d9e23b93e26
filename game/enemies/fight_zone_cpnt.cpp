#include "game/enemies/fight_zone_cpnt.h"

CKZqFightZoneCpnt::~CKZqFightZoneCpnt() = default;

std::int32_t CKZqFightZoneCpnt::Load(CKStream* stream, std::uint32_t mode) {
  (void)stream;
  (void)mode;
  return 1;
}

std::int32_t CKZqFightZoneCpnt::AfterLoad(std::uint32_t mode) {
  (void)mode;
  return 1;
}

void CKZqFightZoneCpnt::AddSquad(CKGrpSquad* squad) { m_ColourRows.push_back(ColourRow{squad, {0, 0, 0, 0, 100}}); }

void CKZqFightZoneCpnt::RemoveSquad(CKGrpSquad* squad) { (void)squad; }

bool CKZqFightZoneCpnt::CountKill(CKHkEnemy* enemy) {
  (void)enemy;
  return false;
}

bool CKZqFightZoneCpnt::DecreaseGoal(std::int32_t n) {
  (void)n;
  return false;
}

void CKZqFightZoneCpnt::CreditArenaBlow(CKHkEnemy* enemy) { (void)enemy; }

const CKZqFightZoneCpnt::ColourRow* CKZqFightZoneCpnt::FindColourRow(const CKGrpSquad* squad) const {
  for (const ColourRow& row : m_ColourRows)
    if (row.m_pSquad == squad) return &row;
  return nullptr;
}

CKObject* CKZqFightZoneCpnt::FindCreditedHero(CKHkEnemy* enemy) {
  (void)enemy;
  return nullptr;
}

float CKZqFightZoneCpnt::GetLeadershipDelay() const { return 0.0f; }
