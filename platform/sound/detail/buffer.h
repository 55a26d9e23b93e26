#pragma once
// Secondary buffers and the property sets every buffer answers.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/sound/detail/mixer.h"
#include "platform/sound/dsound.h"

namespace dsound::detail {

// Sound memory; duplicates share it (each keeps its own cursor and controls).
struct BufferData {
  std::mutex lock;
  std::vector<std::uint8_t> bytes;
  WAVEFORMATEX format{};
};

// Property sets: unsupported, or (test option) support 3 recording each Set.
class PropertySet {
 public:
  explicit PropertySet(std::shared_ptr<DeviceCore> core) : m_core(std::move(core)) {}
  HRESULT Get(const GUID& set, ULONG id, void* data, ULONG dataLength, ULONG* bytesReturned);
  HRESULT Set(const GUID& set, ULONG id, const void* data, ULONG dataLength);
  HRESULT QuerySupport(const GUID& set, ULONG id, ULONG* support);

 private:
  std::shared_ptr<DeviceCore> m_core;
  std::mutex m_lock;
  std::vector<std::pair<std::pair<GUID, ULONG>, std::vector<std::uint8_t>>> m_values;
};

// Checks a PCM format: 1 or 2 channels, 8 or 16 bits, 100..100000 Hz, block
// align and average rate consistent.
bool IsSupportedPcm(const WAVEFORMATEX& format);

class SecondaryBuffer final : public IDirectSoundBuffer, public IDirectSound3DBuffer, public IKsPropertySet {
 public:
  // Null (with the reason logged) for a bad description.
  static SecondaryBuffer* Create(std::shared_ptr<DeviceCore> core, const DSBUFFERDESC& desc, HRESULT* result);
  SecondaryBuffer* Duplicate();

  HRESULT QueryInterface(const GUID& iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetCaps(DWORD* flags, DWORD* bufferBytes) override;
  HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) override;
  HRESULT GetFormat(WAVEFORMATEX* format, DWORD sizeAllocated, DWORD* sizeWritten) override;
  HRESULT GetVolume(LONG* volume) override;
  HRESULT GetPan(LONG* pan) override;
  HRESULT GetFrequency(DWORD* frequency) override;
  HRESULT GetStatus(DWORD* status) override;
  HRESULT Initialize(IDirectSound8* device, const DSBUFFERDESC* desc) override;
  HRESULT Lock(DWORD offset, DWORD bytes, void** data1, DWORD* bytes1, void** data2, DWORD* bytes2,
               DWORD flags) override;
  HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override;
  HRESULT SetCurrentPosition(DWORD position) override;
  HRESULT SetFormat(const WAVEFORMATEX* format) override;
  HRESULT SetVolume(LONG volume) override;
  HRESULT SetPan(LONG pan) override;
  HRESULT SetFrequency(DWORD frequency) override;
  HRESULT Stop() override;
  HRESULT Unlock(void* data1, DWORD bytes1, void* data2, DWORD bytes2) override;
  HRESULT Restore() override;

  HRESULT GetAllParameters(DS3DBUFFER* parameters) override;
  HRESULT GetMaxDistance(float* distance) override;
  HRESULT GetMinDistance(float* distance) override;
  HRESULT GetMode(DWORD* mode) override;
  HRESULT GetPosition(D3DVECTOR* position) override;
  HRESULT GetVelocity(D3DVECTOR* velocity) override;
  HRESULT SetAllParameters(const DS3DBUFFER* parameters, DWORD apply) override;
  HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD apply) override;
  HRESULT SetConeOrientation(float x, float y, float z, DWORD apply) override;
  HRESULT SetConeOutsideVolume(LONG volume, DWORD apply) override;
  HRESULT SetMaxDistance(float distance, DWORD apply) override;
  HRESULT SetMinDistance(float distance, DWORD apply) override;
  HRESULT SetMode(DWORD mode, DWORD apply) override;
  HRESULT SetPosition(float x, float y, float z, DWORD apply) override;
  HRESULT SetVelocity(float x, float y, float z, DWORD apply) override;

  HRESULT Get(const GUID& set, ULONG id, void* instance, ULONG instanceLength, void* data, ULONG dataLength,
              ULONG* bytesReturned) override;
  HRESULT Set(const GUID& set, ULONG id, void* instance, ULONG instanceLength, void* data,
              ULONG dataLength) override;
  HRESULT QuerySupport(const GUID& set, ULONG id, ULONG* support) override;

  // Renderer side, under the mixer's lock: adds this buffer's next frames
  // into the stereo sum when it plays looping; advances its play cursor.
  void MixInto(std::int32_t* sum, std::uint32_t frames, std::uint32_t rate);

 private:
  SecondaryBuffer(std::shared_ptr<DeviceCore> core, std::shared_ptr<BufferData> data, DWORD flags);
  ~SecondaryBuffer() override;
  bool Usable() const { return m_core->mixer->Alive(); }
  HRESULT Set3D(DWORD apply, void (*change)(DS3DBUFFER&, const void*), const void* value);

  std::shared_ptr<DeviceCore> m_core;
  std::shared_ptr<BufferData> m_data;
  const DWORD m_flags;
  const DWORD m_size;
  const DWORD m_blockAlign;
  std::atomic<ULONG> m_refs{1};

  // Controls, read by the renderer without a lock.
  std::atomic<LONG> m_volume{0};
  std::atomic<LONG> m_pan{0};
  std::atomic<DWORD> m_frequency;
  std::atomic<DWORD> m_status{0};       // DSBSTATUS_PLAYING | DSBSTATUS_LOOPING
  std::atomic<DWORD> m_playCursor{0};   // bytes, a multiple of the block align
  std::atomic<std::uint32_t> m_fraction{0};  // 16.16 part of a source frame

  // Lock staging and 3D parameters.
  std::mutex m_stateLock;
  std::vector<std::uint8_t> m_staging;
  bool m_locked = false;
  DWORD m_lockOffset = 0, m_lockBytes1 = 0, m_lockBytes2 = 0;
  DS3DBUFFER m_3d{};
  PropertySet m_properties;
};

}  // namespace dsound::detail
