// fuzzseeds cycles <out file> <selector>: writes one level file whose objects name one
// another in cycles (the calls they forward through those references must end).
//
// fuzzseeds classes <out prefix> <selector>: writes one level file for every class the
// game registers, each creating one object of that class from a record the tests'
// writers make (a record of zeros where none is written), so the level reader's fuzz
// target reaches every object's Load, also of classes the sample does not write.
//
// fuzzseeds <out prefix> <selector|-> <[+]chunk type> <most> <files...>: writes the
// fuzz seeds of one chunk type found in the sample's files. Every offset of each
// file is looked at for a chunk header of that type with the library's stamp
// whose payload fits the file (so chunks nested in records and in other chunks
// are found too); each distinct payload becomes one seed, "<prefix><n>", the
// selector byte first when one is given (and the chunk's header before the payload
// when the type has a '+'). When more are found than `most`, seeds
// are picked evenly over their sizes, the smallest and the largest kept.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "gfx/core/chunk.h"
#include "tests/support/camera_records.h"
#include "tests/support/kwn_writer.h"
#include "tools/fuzzseeds/class_records.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Get32(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

bool WriteFile(const std::string& name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (out) return true;
  std::fprintf(stderr, "fuzzseeds: cannot write %s\n", name.c_str());
  return false;
}

int WriteClassSeeds(const std::string& prefix, std::uint8_t selector) {
  RegisterAllClasses();
  const CKClassRegistry* registry = GetClassRegistry();
  if (registry == nullptr) return 1;
  int written = 0;
  for (std::uint32_t family = 0; family < kFamilyCount; ++family) {
    for (std::uint32_t classId = 0; classId < registry->GetRowCount(family); ++classId) {
      if (registry->FindEntry(family, classId) == nullptr) continue;
      // Managers and services are also written as the directory's own object, fetched.
      const bool directory = family == kFamilyManager || family == kFamilyService;
      for (const bool fetched : {false, true}) {
        if (fetched && !directory) continue;
        kwn::LevelFile level;
        const kwn::Bytes record = fuzzseeds::ClassRecord(family, classId);
        level.Class(family, classId) = fetched ? kwn::Fetched(1, {record}) : kwn::Created(1, 1, {record});
        Bytes seed{selector};
        const Bytes file = level.Build();
        seed.insert(seed.end(), file.begin(), file.end());
        const std::string name = prefix + std::to_string(family) + "_" + std::to_string(classId) + (fetched ? "_fetched" : "");
        if (!WriteFile(name, seed)) return 1;
        ++written;
      }
    }
  }
  std::printf("%d class seeds\n", written);
  return 0;
}

// A level whose objects name one another in cycles: two group blocs that are each
// other's members, a camera sector linked to itself, and a 2D container inside its own
// scene; the frame run after the load meets each cycle.
int WriteCycleSeed(const std::string& name, std::uint8_t selector) {
  constexpr std::uint32_t kGroupBloc = 7, kCameraSector = 8, kContainer2d = 19, kScene2d = 20;
  const auto bloc = [] {
    kwn::KwnBytes out;
    out.U16(0xFFFF).U16(0xFFFF).U16(0).NullRef().NullRef().U32(0).NullRef().F32(0.0f).NullRef();
    return out;
  };
  kwn::LevelFile level;
  const KwnObjectRef group0 = MakeKwnObjectRef(kFamilyCinematic, kGroupBloc, 0);
  const KwnObjectRef group1 = MakeKwnObjectRef(kFamilyCinematic, kGroupBloc, 1);
  level.Class(kFamilyCinematic, kGroupBloc) = kwn::Created(
      2, 2, {bloc().RefList({group1}).NullRef().NullRef().Take(), bloc().RefList({group0}).NullRef().NullRef().Take()});
  kwn::CameraSectorSpec sector;
  sector.m_LinkedObject = MakeKwnObjectRef(kFamilyLogic, kCameraSector, 0);
  level.Class(kFamilyLogic, kCameraSector) = kwn::Created(1, 1, {kwn::CameraSectorRecord(sector)});
  const KwnObjectRef container = MakeKwnObjectRef(kFamilyGraphics, kContainer2d, 0);
  const KwnObjectRef scene = MakeKwnObjectRef(kFamilyGraphics, kScene2d, 0);
  kwn::KwnBytes shown;
  shown.U8(0).U8(0x2).U8(0).U8(0).NullRef().NullRef().NullRef().F32(0.5f).F32(0.5f).F32(0.0f);
  shown.ShortString("").NullRef().Ref(scene).U8(0);
  level.Class(kFamilyGraphics, kContainer2d) = kwn::Created(1, 1, {shown.Take()});
  kwn::KwnBytes holder;
  holder.NullRef().NullRef().U32(0).Ref(container).Ref(container).U32(1).U8(1);
  level.Class(kFamilyGraphics, kScene2d) = kwn::Created(1, 1, {holder.Take()});
  Bytes seed{selector};
  const Bytes file = level.Build();
  seed.insert(seed.end(), file.begin(), file.end());
  return WriteFile(name, seed) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "classes")
    return WriteClassSeeds(argv[2], static_cast<std::uint8_t>(std::strtoul(argv[3], nullptr, 0)));
  if (argc == 4 && std::string(argv[1]) == "cycles")
    return WriteCycleSeed(argv[2], static_cast<std::uint8_t>(std::strtoul(argv[3], nullptr, 0)));
  if (argc < 6) {
    std::fprintf(stderr, "usage: fuzzseeds <out prefix> <selector|-> <[+]chunk type> <most> <files...>\n");
    return 2;
  }
  const std::string prefix = argv[1];
  const bool hasSelector = std::string(argv[2]) != "-";
  const auto selector = static_cast<std::uint8_t>(std::strtoul(argv[2], nullptr, 0));
  const bool withHeader = argv[3][0] == '+';
  const auto type = static_cast<std::uint32_t>(std::strtoul(argv[3] + (withHeader ? 1 : 0), nullptr, 0));
  const auto most = static_cast<std::size_t>(std::strtoul(argv[4], nullptr, 0));
  constexpr std::uint32_t kStamp = GfxChunkStampEncode(kGfxChunkLibraryVersion, kGfxChunkLibraryBuild);

  std::set<Bytes> found;
  for (int i = 5; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "fuzzseeds: cannot read %s\n", argv[i]);
      return 1;
    }
    const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (std::size_t at = 0; at + 12 <= bytes.size(); ++at) {
      if (Get32(bytes, at) != type || Get32(bytes, at + 8) != kStamp) continue;
      const std::uint32_t size = Get32(bytes, at + 4);
      if (size > bytes.size() - at - 12) continue;
      Bytes seed;
      if (hasSelector) seed.push_back(selector);
      seed.insert(seed.end(), bytes.begin() + static_cast<std::ptrdiff_t>(withHeader ? at : at + 12),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + 12 + size));
      found.insert(std::move(seed));
    }
  }
  std::vector<const Bytes*> seeds;
  for (const Bytes& seed : found) seeds.push_back(&seed);
  std::stable_sort(seeds.begin(), seeds.end(), [](const Bytes* a, const Bytes* b) { return a->size() < b->size(); });
  std::vector<const Bytes*> picked;
  if (seeds.size() <= most) {
    picked = seeds;
  } else if (most == 1) {
    picked.push_back(seeds.front());
  } else {
    for (std::size_t k = 0; k < most; ++k) picked.push_back(seeds[k * (seeds.size() - 1) / (most - 1)]);
  }
  for (std::size_t k = 0; k < picked.size(); ++k) {
    const std::string name = prefix + std::to_string(k);
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(picked[k]->data()), static_cast<std::streamsize>(picked[k]->size()));
    if (!out) {
      std::fprintf(stderr, "fuzzseeds: cannot write %s\n", name.c_str());
      return 1;
    }
  }
  std::printf("%zu of %zu chunks of type 0x%x\n", picked.size(), seeds.size(), type);
  return 0;
}
