// Decoding, converting and copying a 640 x 480 clip, as a multiple of real
// time (counter "x_real_time"), and one frame's copy next to a plain memcpy of
// the same bytes (compare BM_CopyFrame with BM_MemcpyFrame); and how long a
// hostile clip (a whole header, then 3 GB of zeros) takes to be refused: well
// under a second is the goal.

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/video/bink.h"
#include "platform/video/writer/clip_writer.h"

namespace {

using namespace bink;

constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 480;
constexpr std::uint32_t kFrames = 50;

// Moving shapes rather than a flat picture, so the codecs have real work.
void Scene(std::uint32_t frame, std::uint8_t* pixels, std::uint32_t pitch) {
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* p = pixels + y * pitch + x * 4;
      p[0] = static_cast<std::uint8_t>((x + frame * 3) ^ y);
      p[1] = static_cast<std::uint8_t>((x * y) >> 6);
      p[2] = static_cast<std::uint8_t>(((x - 320) * (x - 320) + (y - 240) * (y - 240)) >> (8 + frame % 3));
      p[3] = 0xFF;
    }
}

std::string ClipPath(ClipCodec codec) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            (codec == ClipCodec::Ffv1 ? "playcore_bench_ffv1.mkv" : "playcore_bench_mpeg4.mkv"))
                               .string();
  ClipOptions clip;
  clip.codec = codec;
  clip.width = kWidth;
  clip.height = kHeight;
  clip.frames = kFrames;
  clip.keyInterval = 25;
  clip.paint = &Scene;
  std::string error;
  if (!WriteClip(path, clip, &error)) return "";
  return path;
}

void DecodeConvertCopy(benchmark::State& state, ClipCodec codec) {
  const std::string path = ClipPath(codec);
  HBINK bink = path.empty() ? nullptr : BinkOpen(path.c_str(), 0x204000);
  if (!bink) {
    state.SkipWithError("no clip");
    return;
  }
  std::vector<std::uint8_t> target(std::size_t{kWidth} * kHeight * 4);
  std::int64_t frames = 0;
  for (auto _ : state) {
    BinkDoFrame(bink);
    BinkCopyToBufferRect(bink, target.data(), kWidth * 4, kHeight, 0, 0, 0, 0, kWidth, kHeight, BINK_SURFACE_32);
    BinkNextFrame(bink);
    ++frames;
  }
  // Frames per second of processing over the clip's 25 a second.
  state.counters["x_real_time"] = benchmark::Counter(static_cast<double>(frames) / 25.0, benchmark::Counter::kIsRate);
  BinkClose(bink);
  std::filesystem::remove(path);
}

void BM_Ffv1DecodeConvertCopy(benchmark::State& state) { DecodeConvertCopy(state, ClipCodec::Ffv1); }
void BM_Mpeg4DecodeConvertCopy(benchmark::State& state) { DecodeConvertCopy(state, ClipCodec::Mpeg4); }
BENCHMARK(BM_Ffv1DecodeConvertCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mpeg4DecodeConvertCopy)->Unit(benchmark::kMillisecond);

// One converted frame copied again (the conversion is cached per frame).
void BM_CopyFrame(benchmark::State& state) {
  const std::string path = ClipPath(ClipCodec::Ffv1);
  HBINK bink = path.empty() ? nullptr : BinkOpen(path.c_str(), 0x204000);
  if (!bink || BinkDoFrame(bink) != 0) {
    state.SkipWithError("no clip");
    return;
  }
  std::vector<std::uint8_t> target(std::size_t{kWidth} * kHeight * 4);
  for (auto _ : state) {
    BinkCopyToBufferRect(bink, target.data(), kWidth * 4, kHeight, 0, 0, 0, 0, kWidth, kHeight, BINK_SURFACE_32);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(target.size()));
  BinkClose(bink);
  std::filesystem::remove(path);
}
BENCHMARK(BM_CopyFrame)->Unit(benchmark::kMicrosecond);

void BM_MemcpyFrame(benchmark::State& state) {
  std::vector<std::uint8_t> source(std::size_t{kWidth} * kHeight * 4, 1);
  std::vector<std::uint8_t> target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(target.size()));
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);

void BM_RefuseHeaderThenZeros(benchmark::State& state) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  const std::string whole = (folder / "playcore_bench_setup.mkv").string();
  const std::string sparse = (folder / "playcore_bench_sparse.mkv").string();
  ClipOptions clip;
  clip.width = 160;
  clip.height = 120;
  clip.frames = 100;
  clip.trackTones = {330.0};
  std::string error;
  if (!WriteClip(whole, clip, &error)) {
    state.SkipWithError("no clip");
    return;
  }
  {
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(sparse, std::ios::binary) << bytes.substr(0, 4096);
  }
  std::filesystem::resize_file(sparse, 3ull << 30);  // sparse: no disk used
  for (auto _ : state) {
    HBINK bink = BinkOpen(sparse.c_str(), 0);
    if (bink) {
      BinkClose(bink);
      state.SkipWithError("the clip opened");
      break;
    }
  }
  std::filesystem::remove(sparse);
  std::filesystem::remove(whole);
}
BENCHMARK(BM_RefuseHeaderThenZeros)->Unit(benchmark::kMillisecond);

}  // namespace
