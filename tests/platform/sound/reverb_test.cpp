/*
 * Exercises the I3DL2 reverb media object through its in-place, queued and parameter interfaces.
 * For decay time, the Reverb helper creates the object and sets both media types, WetEnergy sends
 * a noise burst through it, and MeasuredDecay turns the resulting energy into seconds. The other
 * tests check that the output holds no dry signal, that bad parameters leave the old ones in
 * force, and that processing is refused until the types are set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/sound/dsound.h"

namespace sound_test {
namespace {

using namespace dsound;

constexpr std::uint32_t kRate = 48000;

// The engine's own media-buffer record, in miniature.
class TestMediaBuffer final : public IMediaBuffer {
 public:
  // Keeps a reference to the caller's samples, so the vector must outlive this object and must not
  // be resized while a buffer pointer is in use.
  explicit TestMediaBuffer(std::vector<std::int16_t>& samples) : m_samples(samples) {}
  HRESULT QueryInterface(const GUID&, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  // Only counts and never deletes, so the object can live on the stack. The count starts at 1, and
  // a user that balances its calls brings it back to 1.
  ULONG Release() override { return --m_refs; }
  HRESULT SetLength(DWORD length) override {
    m_length = length;
    return S_OK;
  }
  // Capacity is in bytes, not samples: 1,920 samples give 3,840.
  HRESULT GetMaxLength(DWORD* max) override {
    *max = static_cast<DWORD>(m_samples.size() * sizeof(std::int16_t));
    return S_OK;
  }
  HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) override {
    *buffer = reinterpret_cast<BYTE*>(m_samples.data());
    *length = m_length;
    return S_OK;
  }
  ULONG m_refs = 1;
  // Bytes of valid data. The test sets it by hand for an input; for an output the reverb reports
  // it through SetLength.
  DWORD m_length = 0;

 private:
  std::vector<std::int16_t>& m_samples;
};

// Fills the caller's format and returns a type that points at it, so the format must outlive the
// type, and later edits to the format change what the type describes.
DMO_MEDIA_TYPE StereoType(WAVEFORMATEX& format) {
  format = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
  DMO_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_PCM;
  type.bFixedSizeSamples = 1;
  type.lSampleSize = 4;
  type.formattype = FORMAT_WaveFormatEx;
  type.cbFormat = sizeof(WAVEFORMATEX);
  type.pbFormat = reinterpret_cast<BYTE*>(&format);
  return type;
}

// Owns one reference for each of the three interfaces. Pass it by reference, as a copy would
// release the same references again.
struct Reverb {
  IMediaObject* object = nullptr;
  IMediaObjectInPlace* inPlace = nullptr;
  IDirectSoundFXI3DL2Reverb8* parameters = nullptr;

  Reverb() {
    void* p = nullptr;
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_EQ(CreateMediaObject(GUID_DSFX_STANDARD_I3DL2REVERB, IID_IMediaObject, &p), S_OK);
    object = static_cast<IMediaObject*>(p);
    EXPECT_EQ(object->QueryInterface(IID_IMediaObjectInPlace, &p), S_OK);
    inPlace = static_cast<IMediaObjectInPlace*>(p);
    EXPECT_EQ(object->QueryInterface(IID_IDirectSoundFXI3DL2Reverb8, &p), S_OK);
    parameters = static_cast<IDirectSoundFXI3DL2Reverb8*>(p);
    WAVEFORMATEX format{};
    const DMO_MEDIA_TYPE type = StereoType(format);
    EXPECT_EQ(object->SetInputType(0, &type, 0), S_OK);
    EXPECT_EQ(object->SetOutputType(0, &type, 0), S_OK);
  }
  ~Reverb() {
    parameters->Release();
    inPlace->Release();
    object->Release();
  }
};

// The initialiser is positional, so its order must follow the structure's fields; the decay time
// is the fourth.
DSFXI3DL2Reverb Preset(float decay) {
  // Full room level and no HF damping, so the late decay follows the decay time alone.
  return DSFXI3DL2Reverb{0, 0, 0.0f, decay, 1.0f, -2602, 0.007f, 200, 0.011f, 100.0f, 100.0f, 5000.0f};
}

// Renders a short click through the reverb, period by period, and returns the
// wet output's energy per frame.
std::vector<double> WetEnergy(Reverb& reverb, double seconds) {
  // 960 frames are 20 ms at 48,000 Hz.
  const std::uint32_t period = 960;
  const std::uint32_t total = static_cast<std::uint32_t>(seconds * kRate);
  std::vector<double> energy;
  std::vector<std::int16_t> block(period * 2);
  // The fixed seed gives the same noise on every run, so the measured decay is repeatable.
  std::uint32_t seed = 12345;
  // Whole periods only, so the length rounds up: 1.15 s is 57.5 periods, and 58 are rendered.
  for (std::uint32_t done = 0; done < total; done += period) {
    for (std::uint32_t i = 0; i < period; ++i) {
      std::int16_t v = 0;
      // 2 ms of loud noise: an impulse with enough energy to stay above 16-bit quantisation.
      if (done + i < kRate / 500) {
        seed = seed * 1664525u + 1013904223u;
        // The top 16 bits run from 0 to 65535; subtracting 32768 moves them into the signed sample
        // range.
        v = static_cast<std::int16_t>(static_cast<std::int32_t>(seed >> 16) - 32768);
      }
      block[2 * i] = block[2 * i + 1] = v;
    }
    // The size is in bytes. The output overwrites the block, which is why the loop above refills
    // it each time, with silence once the burst is over.
    EXPECT_EQ(reverb.inPlace->Process(period * 4, reinterpret_cast<BYTE*>(block.data()), 0, 0), S_OK);
    for (std::uint32_t i = 0; i < period; ++i)
      energy.push_back(double(block[2 * i]) * block[2 * i] + double(block[2 * i + 1]) * block[2 * i + 1]);
  }
  return energy;
}

// Decay time from the energy decay curve (backward integration), fitted
// between -5 and -25 dB and extrapolated to -60 dB.
double MeasuredDecay(const std::vector<double>& energy) {
  std::vector<double> curve(energy.size());
  double sum = 0.0;
  // Each entry becomes the energy from that frame to the end: 4, 2, 1 turns into 7, 3, 1. The
  // curve therefore never rises, and each threshold is crossed once.
  for (std::size_t i = energy.size(); i-- > 0;) curve[i] = sum += energy[i];
  const double start = curve[0];
  std::size_t at5 = 0, at25 = 0;
  for (std::size_t i = 0; i < curve.size(); ++i) {
    const double db = 10.0 * std::log10(curve[i] / start);
    // Index 0 can stand for not found because the curve is at 0 dB there and cannot match.
    if (!at5 && db <= -5.0) at5 = i;
    if (!at25 && db <= -25.0) {
      at25 = i;
      break;
    }
  }
  if (!at5 || !at25) return 0.0;
  // The two points lie 20 dB apart, so three times their distance stands for 60 dB: 16,000 frames
  // give 1 s.
  return 3.0 * double(at25 - at5) / kRate;
}

TEST(ReverbTest, DecayTimeMatchesTheParameter) {
  for (const float decay : {0.5f, 1.49f, 4.0f}) {
    // A new object for each decay time, so no tail from the previous one is measured.
    Reverb reverb;
    const DSFXI3DL2Reverb preset = Preset(decay);
    ASSERT_EQ(reverb.parameters->SetAllParameters(&preset), S_OK);
    // Renders past the full decay, 5.7 s for 4 s, so that cutting the tail off hardly bends the
    // part that is fitted.
    const double measured = MeasuredDecay(WetEnergy(reverb, decay * 1.3 + 0.5));
    EXPECT_NEAR(measured, decay, decay * 0.1) << "decay time " << decay << " s";
  }
}

TEST(ReverbTest, OutputIsTheWetSignalOnly) {
  Reverb reverb;
  // A click: the first frames out are the dry input, were it passed through;
  // the wet path starts only after the reflections delay (7 ms).
  std::vector<std::int16_t> input(960 * 2, 0), output(960 * 2, 1);
  // The output was prefilled with 1, so the zeros checked below must have been written by the
  // reverb.
  input[0] = input[1] = 30000;
  TestMediaBuffer in(input), out(output);
  in.m_length = static_cast<DWORD>(input.size() * sizeof(std::int16_t));
  ASSERT_EQ(reverb.object->ProcessInput(0, &in, DMO_INPUT_DATA_BUFFERF_SYNCPOINT, 0, 0), S_OK);
  // One input is still waiting, so a second is refused until ProcessOutput has taken the first.
  EXPECT_EQ(reverb.object->ProcessInput(0, &in, 0, 0, 0), DMO_E_NOTACCEPTING);
  DMO_OUTPUT_DATA_BUFFER buffer{&out, 0, 0, 0};
  DWORD status = 0;
  ASSERT_EQ(reverb.object->ProcessOutput(0, 1, &buffer, &status), S_OK);
  EXPECT_EQ(out.m_length, in.m_length);
  EXPECT_EQ(in.m_refs, 1u) << "the input is released once processed";
  // Two channels of 48 frames per ms for 5 ms are 480 samples, which stops short of the 7 ms
  // delay.
  for (int i = 0; i < 2 * 48 * 5; ++i) ASSERT_EQ(output[i], 0) << "frame " << i / 2;
  double energy = 0;
  for (const std::int16_t v : output) energy += double(v) * v;
  EXPECT_GT(energy, 0.0) << "the reverb tail arrives within the block";
  EXPECT_EQ(reverb.object->ProcessOutput(0, 1, &buffer, &status), S_FALSE) << "nothing pending";
}

TEST(ReverbTest, ParametersOutsideTheRangesOrNaNAreRefused) {
  Reverb reverb;
  // Snapshot of the values in force before any change; every refused case must leave exactly
  // these.
  DSFXI3DL2Reverb defaults{};
  ASSERT_EQ(reverb.parameters->GetAllParameters(&defaults), S_OK);
  EXPECT_EQ(defaults.lRoom, -1000);
  EXPECT_FLOAT_EQ(defaults.flDecayTime, 1.49f);
  struct Case {
    const char* what;
    // A plain function pointer is enough, as the lambdas below capture nothing.
    void (*change)(DSFXI3DL2Reverb&);
  };
  const Case cases[] = {
      {"room above 0", [](DSFXI3DL2Reverb& p) { p.lRoom = 1; }},
      {"room HF below -10000", [](DSFXI3DL2Reverb& p) { p.lRoomHF = -10001; }},
      {"rolloff 11", [](DSFXI3DL2Reverb& p) { p.flRoomRolloffFactor = 11.0f; }},
      {"decay 0.05", [](DSFXI3DL2Reverb& p) { p.flDecayTime = 0.05f; }},
      {"decay NaN", [](DSFXI3DL2Reverb& p) { p.flDecayTime = NAN; }},
      {"HF ratio 2.5", [](DSFXI3DL2Reverb& p) { p.flDecayHFRatio = 2.5f; }},
      {"reflections 1001", [](DSFXI3DL2Reverb& p) { p.lReflections = 1001; }},
      {"reflections delay 0.4", [](DSFXI3DL2Reverb& p) { p.flReflectionsDelay = 0.4f; }},
      {"reverb 2001", [](DSFXI3DL2Reverb& p) { p.lReverb = 2001; }},
      {"reverb delay NaN", [](DSFXI3DL2Reverb& p) { p.flReverbDelay = NAN; }},
      {"diffusion 101", [](DSFXI3DL2Reverb& p) { p.flDiffusion = 101.0f; }},
      {"density -1", [](DSFXI3DL2Reverb& p) { p.flDensity = -1.0f; }},
      {"HF reference 19", [](DSFXI3DL2Reverb& p) { p.flHFReference = 19.0f; }},
  };
  for (const Case& c : cases) {
    // Starts from valid values that differ from the defaults, so the one changed field is the
    // cause of the refusal and a partly applied set would show in the comparison.
    DSFXI3DL2Reverb p = Preset(2.0f);
    c.change(p);
    EXPECT_EQ(reverb.parameters->SetAllParameters(&p), DSERR_INVALIDPARAM) << c.what;
    DSFXI3DL2Reverb kept{};
    ASSERT_EQ(reverb.parameters->GetAllParameters(&kept), S_OK);
    EXPECT_EQ(std::memcmp(&kept, &defaults, sizeof(kept)), 0) << c.what << ": previous values kept";
  }
  // The documented extremes are accepted.
  const DSFXI3DL2Reverb lowest{-10000, -10000, 0.0f, 0.1f, 0.1f, -10000, 0.0f, -10000, 0.0f, 0.0f, 0.0f, 20.0f};
  const DSFXI3DL2Reverb highest{0, 0, 10.0f, 20.0f, 2.0f, 1000, 0.3f, 2000, 0.1f, 100.0f, 100.0f, 20000.0f};
  EXPECT_EQ(reverb.parameters->SetAllParameters(&lowest), S_OK);
  EXPECT_EQ(reverb.parameters->SetAllParameters(&highest), S_OK);
  // Runs a block with the highest values still set, to show that processing works at that extreme
  // and not just that the setter accepts it.
  std::vector<std::int16_t> block(960 * 2, 1000);
  EXPECT_EQ(reverb.inPlace->Process(960 * 4, reinterpret_cast<BYTE*>(block.data()), 0, 0), S_OK);
}

TEST(ReverbTest, MediaTypesMustBeSixteenBitPcmAndMatch) {
  void* p = nullptr;
  EXPECT_EQ(CreateMediaObject(IID_IUnknown, IID_IMediaObject, &p), REGDB_E_CLASSNOTREG);
  ASSERT_EQ(CreateMediaObject(GUID_DSFX_STANDARD_I3DL2REVERB, IID_IMediaObject, &p), S_OK);
  auto* object = static_cast<IMediaObject*>(p);
  std::vector<std::int16_t> block(8, 0);
  void* inPlace = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IMediaObjectInPlace, &inPlace), S_OK);
  // 16 bytes are the block's 8 samples. The call must fail because neither media type has been set
  // yet.
  EXPECT_EQ(static_cast<IMediaObjectInPlace*>(inPlace)->Process(16, reinterpret_cast<BYTE*>(block.data()), 0, 0),
            DMO_E_TYPE_NOT_SET);
  static_cast<IMediaObjectInPlace*>(inPlace)->Release();
  WAVEFORMATEX format{};
  DMO_MEDIA_TYPE type = StereoType(format);
  // The type points at this format, so these edits turn it into 8-bit stereo, with 2 bytes per
  // frame.
  format.wBitsPerSample = 8;
  format.nBlockAlign = 2;
  EXPECT_EQ(object->SetInputType(0, &type, 0), DMO_E_INVALIDTYPE);
  // Restores the valid 16-bit format, leaving the stream index as the only thing wrong in the next
  // call.
  type = StereoType(format);
  EXPECT_EQ(object->SetInputType(1, &type, 0), DMO_E_INVALIDSTREAMINDEX);
  ASSERT_EQ(object->SetInputType(0, &type, 0), S_OK);
  WAVEFORMATEX other{};
  DMO_MEDIA_TYPE mismatch = StereoType(other);
  // Still valid 16-bit PCM by itself; it is refused because its rate differs from the 48,000 Hz
  // input already accepted.
  other.nSamplesPerSec = 44100;
  other.nAvgBytesPerSec = 44100 * 4;
  EXPECT_EQ(object->SetOutputType(0, &mismatch, 0), DMO_E_INVALIDTYPE);
  object->Release();
}

}  // namespace
}  // namespace sound_test
