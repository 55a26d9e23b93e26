/*
 * Reads a camera's fog record and supplies one shared set of default values. A short record
 * changes nothing in the object being loaded.
 */
#include "camera/camera_fog_datas.h"

#include "camera/detail/camera_log.h"
#include "core/io/stream.h"
#include "platform/os/log.h"

std::int32_t CKCameraFogDatas::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // Reading into a local object first means a failed read cannot leave half a record behind.
  CKCameraFogDatas read;
  if (stream->Read(read.m_au8MainColor, 4) != 4 || !stream->ReadValue(&read.m_fMainFogStart) ||
      !stream->ReadValue(&read.m_fMainFogDensity) || stream->Read(read.m_au8BackgroundColor, 4) != 4 ||
      !stream->ReadValue(&read.m_fBackgroundFogStart) || !stream->ReadValue(&read.m_fBackgroundFarShare) ||
      !stream->ReadValue(&read.m_fBackgroundFogDensity)) {
    PC_LOG(Warn, kCameraLog, "camera fog record cut off at offset %d; the defaults stay", stream->Tell());
    return 0;
  }
  // Copied field by field, so the CKObject part keeps its own state.
  for (int i = 0; i < 4; ++i) {
    m_au8MainColor[i] = read.m_au8MainColor[i];
    m_au8BackgroundColor[i] = read.m_au8BackgroundColor[i];
  }
  m_fMainFogStart = read.m_fMainFogStart;
  m_fMainFogDensity = read.m_fMainFogDensity;
  m_fBackgroundFogStart = read.m_fBackgroundFogStart;
  m_fBackgroundFarShare = read.m_fBackgroundFarShare;
  m_fBackgroundFogDensity = read.m_fBackgroundFogDensity;
  return 1;
}

const CKCameraFogDatas& CKCameraFogDatas::Defaults() {
  // Built on the first call from the member initialisers and shared by later calls, so the
  // reference stays valid.
  static const CKCameraFogDatas defaults;
  return defaults;
}
