#pragma once
// The compressed-stream decoder node: the decoder type a stream chain takes
// for a sub-stream no voice plays directly (MPEG layer 3). It declares no
// format pairs, so the chain builder tries it with a trial instance; creation
// succeeds only when the platform's compressed-audio decoder opens for the
// input format to 16-bit PCM of the output format.
//
// It follows the node model of stream_chain.h: commands 1 stop, 2 play,
// 3 prepare; input buffers are pulled from the input port and fed to the
// platform decoder whole (and released at once), decoded frames wait in the
// decoder until an output buffer takes them. Pull hands out a full output
// buffer or none; the input's last buffer (kAudBufferLast) drains the decoder,
// and the output buffer that ends the decoded data is zero-filled and marked
// last. Flush (set 2) drops what the decoder holds and the partly filled
// output buffer.
//
// Positions: an output buffer's sample position is the position of the input
// buffer fed last before its first frame was decoded, plus the frames decoded
// since that buffer began (in input samples). The codec's start delay is kept
// in the sound, so positions run ahead of what is heard by that delay.
//
// Threads: update and pull run on the stream update thread (or the audio
// frame while a stream starts) under the host's list semaphore, the only
// place the platform decoder is touched. There is no thread of its own.

#include <cstdint>

#include "audio/aud/stream_chain.h"

namespace sound {
class CompressedDecoder;
}

extern const AudGuid kAudCompressedDecoderTypeId;

// Memory of the node's buffers.
struct AudDecoderAllocator {
  void* (*m_pfnAllocate)(std::size_t size, void* data);
  void (*m_pfnFree)(void* memory, void* data);
  void* m_pData;
};

struct AudCompressedDecoderSettings {
  AudStreamDecoderSettings m_Decoder;  // buffer size 1024 and count 4 by default
  const AudDecoderAllocator* m_pAllocator;  // null: the engine heap
};

// Where the node is in an input or output buffer.
struct AudTransferCursor {
  std::uint8_t* m_pData;
  std::uint32_t m_u32Offset;
  std::uint32_t m_u32Length;
  AudStreamBuffer* m_pItem;  // null when the cursor holds nothing
};

inline constexpr std::uint32_t kAudDecoderMarks = 16;

struct AudCompressedDecoderBody {
  AudStreamNode m_Node;
  AudBinding* m_pDecoderBinding;  // the type's binding to the decoder class
  std::uint32_t m_u32BufferSize;  // B: the settings' size rounded up to whole input frames
  std::uint32_t m_u32OutputBytes;  // of each output buffer: the size asked for, in whole output frames
  std::uint32_t m_u32BufferCount;
  AudDecoderAllocator m_Allocator;
  AudFormat m_Input;   // extra data not kept
  AudFormat m_Output;
  std::uint32_t m_u32SamplesPerBuffer;        // input samples in B bytes
  std::uint32_t m_u32OutputSamplesPerBuffer;  // output frames in an output buffer
  void* m_pBlock;  // buffer records, their positions, then the data buffers
  AudBufferRing m_Ring;
  AudStreamRelease m_Release;
  sound::CompressedDecoder* m_pDecoder;
  AudTransferCursor m_InputCursor;   // the input buffer being fed
  AudTransferCursor m_OutputCursor;  // the output buffer being filled
  // Where each input buffer's decoded frames begin in the output: frames
  // decoded after a buffer was fed count from that buffer's position.
  struct Mark {
    std::uint32_t m_u32Position;  // the input buffer's sample position
    std::uint64_t m_u64Start;     // output frames decoded before it was fed
    const void* m_pSelector;      // and its segment (index)
  } m_aMarks[kAudDecoderMarks];
  std::uint32_t m_u32MarkRead;
  std::uint32_t m_u32MarkCount;
  std::uint64_t m_u64Taken;  // output frames copied into output buffers
  std::uint32_t m_u32Errors;         // undecodable frames so far
  std::uint32_t m_u32Flags;          // kAudDecoder*
};
inline constexpr std::uint32_t kAudDecoderInputEnded = 0x1;  // the last input buffer was fed and drained
inline constexpr std::uint32_t kAudDecoderErrorsLogged = 0x2;
inline constexpr std::uint32_t kAudDecoderOutputEnded = 0x4;  // the last output buffer was handed out

// Decoder class indices of this type.
inline constexpr std::uint32_t kAudDecoderGetInputFormat = 0;
inline constexpr std::uint32_t kAudDecoderGetOutputFormat = 1;
inline constexpr std::uint32_t kAudDecoderGetState = 2;
inline constexpr std::uint32_t kAudDecoderGetPort = 3;

// Registers the type under the root type, bound to the decoder class (made by
// AudStreamChainRegister, which must have run); 0 on failure.
std::int32_t AudCompressedDecoderRegister();
void AudCompressedDecoderUnregister();

AudCompressedDecoderBody* AudCompressedDecoderOf(AudInstance* instance);
// The update and the pull, as the engine and the port call them.
AudInstance* AudCompressedDecoderUpdate(AudInstance* instance);
AudStreamBuffer* AudCompressedDecoderPull(AudInstance* instance, void* word);
