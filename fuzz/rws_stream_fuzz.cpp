// libFuzzer target for the audio engine's stream reader over ".rws" stream files, as
// the music and speech services open them: the input is the file. It is opened
// through the file system on a data folder of its own, its header read (the status
// waited for), then blocks read ahead and taken for a bounded number of passes (with
// looping on, so a short file wraps) until 48 were taken or a bound of passes ran out,
// and closed. When the first sub-stream is MPEG layer 3, its bytes of the blocks taken
// are then decoded through the compressed decoder node, as the stream chain plays
// them. Built and run by scripts/fuzz.sh rws_stream_fuzz.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "audio/aud/compressed_decoder.h"
#include "audio/aud/engine.h"
#include "audio/aud/format.h"
#include "audio/aud/stream_chain.h"
#include "audio/aud/stream_reader.h"
#include "tests/support/temp_data_files.h"

namespace {

constexpr int kBlocks = 48;      // taken before the close
constexpr int kPasses = 20000;  // at most, read completions waited for between them

struct Fixture : playcore_test::TempDataFiles {
  ~Fixture() { Unmount(); }
};

Fixture* g_pFiles = nullptr;

void StopFiles() {
  delete g_pFiles;
  g_pFiles = nullptr;
}

bool StartStreams() {
  if (AudEngineStart(nullptr, 0) != 1 || AudRegisterBuiltinTypes() != 1 || AudStreamChainRegister() != 1 ||
      AudCompressedDecoderRegister() != 1)
    return false;
  g_pFiles = new Fixture();
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("playcore_rws_stream_fuzz_" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(root);
  const bool mounted = g_pFiles->Mount(root);
  // After the mount, so it runs before the exit handlers of what the mount set up.
  std::atexit(StopFiles);
  return mounted;
}

void OnStatus(AudStreamReader*, std::int32_t, void* data) { ++*static_cast<int*>(data); }

using Bytes = std::vector<std::uint8_t>;

// Hands the decoder node the blocks in order, the last one flagged.
struct Upstream {
  const std::vector<Bytes>* m_pBlocks;
  std::size_t m_Next = 0;
  AudStreamPosition m_Position{};
  AudStreamBuffer m_Buffer{};
  AudStreamRelease m_Release{[](AudStreamBuffer*, void*) {}, nullptr};

  static AudStreamBuffer* Pull(AudInstance*, void* word) {
    auto* const self = static_cast<Upstream*>(word);
    if (self->m_Next >= self->m_pBlocks->size()) return nullptr;
    const Bytes& block = (*self->m_pBlocks)[self->m_Next++];
    self->m_Position = AudStreamPosition{nullptr, kAudSelectIndex, 0, kAudUnitSamples};
    self->m_Buffer = AudStreamBuffer{self->m_Next == self->m_pBlocks->size() ? kAudBufferLast : 0u,
                                     const_cast<std::uint8_t*>(block.data()), static_cast<std::uint32_t>(block.size()),
                                     &self->m_Position, &self->m_Release};
    return &self->m_Buffer;
  }
};

// Decodes MPEG layer 3 blocks to PCM of the same rate and channels through the node.
void DecodeMp3(const AudFormat& input, const std::vector<Bytes>& blocks) {
  if (input.m_pId == nullptr || std::memcmp(input.m_pId, &kAudFormatMp3, sizeof(AudGuid)) != 0 || blocks.empty())
    return;
  AudFormat output{};
  output.m_pId = &kAudFormatPcm;
  output.m_u32Rate = input.m_u32Rate;
  output.m_u8Channels = input.m_u8Channels;
  output.m_u8Bits = 16;
  AudType* const type = AudFindTypeById(AudRootType(), &kAudCompressedDecoderTypeId, nullptr);
  if (type == nullptr) std::abort();
  AudCompressedDecoderSettings settings{};
  type->m_pfnDefaultSettings(nullptr, &settings);
  settings.m_Decoder.m_pInput = &input;
  settings.m_Decoder.m_pOutput = &output;
  const AudInstanceRequest request{type, nullptr, 4, &settings, nullptr, nullptr};
  AudInstance* const node = AudCreateInstance(&request);
  if (node == nullptr) return;  // refused: logged by the node
  Upstream upstream{&blocks};
  AudCompressedDecoderOf(node)->m_Node.m_Input = AudStreamPort{nullptr, Upstream::Pull, &upstream};
  AudStreamPort port{};
  AudStreamConnection connection{0, &port};
  const AudBinding* const binding = AudStreamNodeOf(node)->m_pNodeBinding;
  AudBindingSet(node, binding, kAudNodeSetConnect, &connection);
  AudBindingSetValue(node, binding, kAudNodeSetCommand, AudValue{.m_u32 = kAudCommandPlay});
  for (std::size_t pass = 0; pass < 4 * blocks.size() + 16; ++pass) {
    AudCompressedDecoderUpdate(node);
    while (AudStreamBuffer* const buffer = AudStreamPull(&port))
      buffer->m_pRelease->m_pfnRelease(buffer, buffer->m_pRelease->m_pData);
  }
  AudDestroyInstance(node, nullptr, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = StartStreams();
  if (!started) std::abort();
  g_pFiles->WriteFile("FUZZ.RWS", std::vector<std::uint8_t>(data, data + size));
  int statuses = 0;
  AudStreamOpenParams params{};
  params.m_pFileName = "FUZZ.RWS";
  params.m_u32OpenKind = 1;
  params.m_pfnStatus = OnStatus;
  params.m_pStatusData = &statuses;
  params.m_u32BlocksPerRead = 4;
  params.m_u32RealignBlocks = 4;
  AudStreamReader reader{};
  if (AudStreamReaderOpen(&reader, &params)) {
    g_pFiles->Pump([&] { return statuses > 0; });
    std::vector<Bytes> blocks;  // the first sub-stream's bytes of each block taken
    AudFormat input{};
    std::uint32_t bitRate = 0;  // the format's extra word, kept past the header's close
    if (reader.m_pHeader != nullptr) {
      const AudStreamHeader& header = *reader.m_pHeader;
      const AudSubStream* const sub = header.m_u32SubStreamCount > 0 ? &header.m_pSubStreams[0] : nullptr;
      if (sub != nullptr && sub->m_pFormat != nullptr) {
        input = *sub->m_pFormat;
        if (input.m_pExtra != nullptr && input.m_u32ExtraSize == sizeof bitRate)
          std::memcpy(&bitRate, input.m_pExtra, sizeof bitRate);
        input.m_pExtra = input.m_u32ExtraSize == sizeof bitRate ? &bitRate : nullptr;
        input.m_u32ExtraSize = input.m_pExtra != nullptr ? sizeof bitRate : 0;
      }
      int taken = 0;
      AudStreamReaderSetLooping(&reader, true);
      int passes = 0;
      g_pFiles->Pump([&] {
        AudStreamReaderReadAhead(&reader);
        AudStreamReaderPump(&reader);
        AudBlockDescriptor* descriptor = nullptr;
        while (std::uint8_t* const block = AudStreamReaderTakeBlock(&reader, &descriptor)) {
          if (sub != nullptr && std::uint64_t{sub->m_u32BlockOffset} + sub->m_u32BytesPerBlock <= header.m_u32BlockSize)
            blocks.emplace_back(block + sub->m_u32BlockOffset, block + sub->m_u32BlockOffset + sub->m_u32BytesPerBlock);
          AudStreamReaderReleaseBlock(&reader, block);
          ++taken;
        }
        return taken >= kBlocks || ++passes >= kPasses;
      });
    }
    AudStreamReaderClose(&reader);
    DecodeMp3(input, blocks);
  }
  return 0;
}
