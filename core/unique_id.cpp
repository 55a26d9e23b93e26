/*
 * Parses id text into temporaries first, so failed input leaves the id unchanged.
 */
#include "core/unique_id.h"

#include <cstdio>

bool CKUniqueId::Parse(const char* text) {
  unsigned int w[4];
  if (!text || std::sscanf(text, "0x%x, 0x%x, 0x%x, 0x%x", &w[0], &w[1], &w[2], &w[3]) != 4) return false;
  for (int i = 0; i < 4; ++i) m_u32Words[i] = w[i];
  return true;
}
