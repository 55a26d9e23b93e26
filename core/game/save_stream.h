#pragma once
// The save stream (KwnSaveStream): the state of a list of objects, written by
// the saving manager and read back by the loader. Little-endian:
//
//   u32 N                         number of records
//   N records:
//     KwnObjectRef  the object (4 bytes, or -3 and its 16-byte unique id)
//     u32           end offset: the absolute stream position just after the record
//     ...           what the object's Save (stream, mode) wrote
//
// An object's Save may itself write a nested save stream into its record; the
// open records' end-offset placeholders form a stack of at most
// kMaxSaveStreamDepth entries. Main thread only.

#include <cstdint>

class CKObject;
class CKStream;

constexpr std::uint32_t kMaxSaveStreamDepth = 255;
// Reference word and end offset.
constexpr std::int32_t kSaveRecordHeaderMin = 8;

// Records currently being written (the placeholder stack's depth).
std::uint32_t GetSaveStreamDepth();

// Writes `count` objects as a save stream at the stream's position, each
// record's end offset patched once its Save has returned. Answers 1; 0
// (logged, nothing written) when the placeholder stack is full.
std::int32_t WriteSaveStream(CKStream* stream, CKObject* const* objects, std::uint32_t count, std::uint32_t mode);

// Reads a save stream at the stream's position: each record's object is
// resolved through the stream's reference reader and loaded with Load (mode);
// then AfterLoad (mode) runs on the loaded objects in record order. After each
// record the stream moves to the record's end offset, so a Load that reads
// too little or too much does not shift the records after it; a record whose
// object does not resolve is skipped. End offsets must lie within the record's
// stream and not past `end` (-1: the stream's size).
// Answers 1; 0 (logged) when the stream is cut or an end offset is out of
// place (the read stops there, and no AfterLoad runs), or when a record's Load failed.
std::int32_t ReadSaveStream(CKStream* stream, std::uint32_t mode, std::int32_t end = -1);

// Runs `write` on a stream whose positions are those of `target` from
// `blockStart` on, and copies what it wrote into `target` at `blockStart`
// only when it fits in `blockSize` bytes and `write` answered nonzero. The
// staging stream takes `target`'s reference hooks. Answers `write`'s answer,
// or 0 (logged) when the result did not fit or could not be copied; `target`
// is then left as it was. On success `target` is positioned after the copy.
using BlockWriteFn = std::int32_t (*)(CKStream* stream, void* context);
std::int32_t WriteBoundedBlock(CKStream* target, std::int32_t blockStart, std::int32_t blockSize, BlockWriteFn write,
                               void* context);
