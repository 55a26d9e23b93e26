// Image files: the search path, the registry of file formats by extension and
// the reads that walk the path.

#include <cstring>
#include <initializer_list>

#include "gfx/core/detail/image_module.h"
#include "gfx/core/engine.h"
#include "gfx/core/free_list.h"
#include "gfx/core/fs.h"
#include "gfx/core/image.h"
#include "gfx/core/memory.h"
#include "gfx/core/string_functions.h"
#include "platform/os/log.h"

namespace {

using gfx::detail::ImageFormat;
using gfx::detail::ImageModule;

constexpr std::uint32_t kImageReadHint = GfxMemoryHint(4, kGfxModuleImage) | kGfxHintResizable;
constexpr std::uint32_t kHintFormat = GfxMemoryHint(4, kGfxModuleImage);

void ImageReadFail(std::int32_t code) { GfxErrorRecord(kGfxErrorModuleCore, code); }

// Makes a module buffer hold at least size bytes; its text is not kept.
bool Reserve(char** buffer, std::int32_t* capacity, std::size_t size) {
  if (size <= static_cast<std::size_t>(*capacity)) return true;
  if (size > 0x7FFFFFFFu) {
    ImageReadFail(kGfxErrorOutOfMemory);
    return false;
  }
  char* grown = static_cast<char*>(GfxRealloc(*buffer, size, kImageReadHint));
  if (grown == nullptr) {
    ImageReadFail(kGfxErrorOutOfMemory);
    return false;
  }
  *buffer = grown;
  *capacity = static_cast<std::int32_t>(size);
  return true;
}

// Stores an extension with its leading '.'; false when it does not fit.
bool StoreExtension(char (&out)[gfx::detail::kImageExtensionCapacity], const char* extension) {
  out[0] = '\0';
  if (extension == nullptr || extension[0] == '\0') return true;
  const bool dotted = extension[0] == '.';
  const std::size_t length = std::strlen(extension) + (dotted ? 0 : 1);
  if (length >= sizeof out) return false;
  out[0] = '.';
  std::memcpy(out + 1, extension + (dotted ? 1 : 0), length);  // terminator included
  return true;
}

// The extension of the file part of a name, from its last '.'; null when the
// file part has none. The file part begins after the last ':', then the last
// '/', then the last '\'.
const char* FileExtension(const char* name) {
  const char* file = name;
  for (const char separator : {':', '/', '\\'}) {
    const char* last = GfxStringFindLastChar(file, separator);
    if (last != nullptr) file = last + 1;
  }
  return GfxStringFindLastChar(file, '.');
}

const ImageFormat* FindFormat(const ImageModule* module, const char* extension) {
  for (const ImageFormat* format = module->m_pFirstFormat; format != nullptr; format = format->m_pNext) {
    if (std::strcmp(format->m_szExtension, extension) == 0 ||
        (format->m_szAlternative[0] != '\0' && std::strcmp(format->m_szAlternative, extension) == 0))
      return format;
  }
  return nullptr;
}

// Walks the candidate names of a file along the search path: the name alone
// when it is absolute or the path is empty, else each directory followed by
// the name. visit(candidate) answers true to stop; the candidate lives in the
// module's scratch buffer until the next candidate is built. Answers true when
// a visit stopped the walk.
template <class Visit>
bool ForEachCandidate(ImageModule* module, const char* name, Visit visit) {
  const std::size_t nameLength = std::strlen(name);
  if (GfxPathIsAbsolute(name) || module->m_pszPath[0] == '\0') {
    if (!Reserve(&module->m_pszScratch, &module->m_i32ScratchSize, nameLength + 1)) return false;
    std::memcpy(module->m_pszScratch, name, nameLength + 1);
    return visit(module->m_pszScratch);
  }
  const char* directory = module->m_pszPath;
  for (;;) {
    const char* end = std::strchr(directory, ';');
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - directory) : std::strlen(directory);
    // The path may not change under the walk (a visit reads files, not the
    // path), so directory stays valid while the scratch buffer grows.
    if (!Reserve(&module->m_pszScratch, &module->m_i32ScratchSize, length + nameLength + 1)) return false;
    std::memcpy(module->m_pszScratch, directory, length);
    std::memcpy(module->m_pszScratch + length, name, nameLength + 1);
    if (visit(module->m_pszScratch)) return true;
    if (end == nullptr) return false;
    directory = end + 1;
  }
}

}  // namespace

const char* GfxImageSetPath(const char* path) {
  ImageModule* module = gfx::detail::TheImageModule();
  if (module == nullptr || path == nullptr) return nullptr;
  const std::size_t size = std::strlen(path) + 1;
  if (!Reserve(&module->m_pszPath, &module->m_i32PathSize, size)) return nullptr;
  std::memcpy(module->m_pszPath, path, size);
  return path;
}

const char* GfxImageGetPath() {
  const ImageModule* module = gfx::detail::TheImageModule();
  return module != nullptr ? module->m_pszPath : nullptr;
}

std::int32_t GfxImageRegisterImageFormat(const char* extension, const char* alternative, GfxImageReadFunction read,
                                         GfxImageWriteFunction write) {
  ImageModule* module = gfx::detail::TheImageModule();
  if (module == nullptr || extension == nullptr || extension[0] == '\0' || read == nullptr) {
    ImageReadFail(kGfxErrorNullArgument);
    return 0;
  }
  ImageFormat record{};
  if (!StoreExtension(record.m_szExtension, extension) || !StoreExtension(record.m_szAlternative, alternative)) {
    PC_LOG(Warn, "gfx", "image format '%s': extension longer than %d characters", extension,
           gfx::detail::kImageExtensionCapacity - 1);
    ImageReadFail(kGfxErrorNameTooLong);
    return 0;
  }
  auto* format = static_cast<ImageFormat*>(GfxEngineFreeListAlloc(module->m_pFormats, kHintFormat));
  if (format == nullptr) {
    ImageReadFail(kGfxErrorOutOfMemory);
    return 0;
  }
  record.m_pfnRead = read;
  record.m_pfnWrite = write;
  *format = record;
  ImageFormat** tail = &module->m_pFirstFormat;
  while (*tail != nullptr) tail = &(*tail)->m_pNext;
  *tail = format;
  return 1;
}

GfxImage* GfxImageRead(const char* name) {
  ImageModule* module = gfx::detail::TheImageModule();
  if (module == nullptr || name == nullptr) return nullptr;
  const char* extension = FileExtension(name);
  if (extension == nullptr) return nullptr;
  const ImageFormat* format = FindFormat(module, extension);
  if (format == nullptr) return nullptr;
  GfxImage* image = nullptr;
  ForEachCandidate(module, name, [&](const char* candidate) {
    if (!GfxFsFileExists(candidate)) return false;
    image = format->m_pfnRead(candidate);
    return image != nullptr;
  });
  return image;
}

GfxImage* GfxImageReadMasked(const char* name, const char* maskName) {
  GfxImage* image = GfxImageRead(name);
  if (image == nullptr || maskName == nullptr || maskName[0] == '\0') return image;
  GfxImage* mask = GfxImageRead(maskName);
  if (mask == nullptr || GfxImageApplyMask(image, GfxImageMakeMask(mask)) == nullptr) {
    GfxImageDestroy(mask);
    GfxImageDestroy(image);
    return nullptr;
  }
  GfxImageDestroy(mask);
  return image;
}

const char* GfxImageFindFileExtension(const char* name) {
  ImageModule* module = gfx::detail::TheImageModule();
  if (module == nullptr || name == nullptr || module->m_pFirstFormat == nullptr) return nullptr;
  const char* found = nullptr;
  char* withExtension = nullptr;
  std::int32_t capacity = 0;
  ForEachCandidate(module, name, [&](const char* candidate) {
    const std::size_t length = std::strlen(candidate);
    if (!Reserve(&withExtension, &capacity, length + gfx::detail::kImageExtensionCapacity)) return true;
    std::memcpy(withExtension, candidate, length);
    for (const ImageFormat* format = module->m_pFirstFormat; format != nullptr; format = format->m_pNext) {
      for (const char* extension : {format->m_szExtension, format->m_szAlternative}) {
        if (extension[0] == '\0') continue;
        std::memcpy(withExtension + length, extension, std::strlen(extension) + 1);
        if (GfxFsFileExists(withExtension)) {
          found = extension;
          return true;
        }
      }
    }
    return false;
  });
  GfxFree(withExtension);
  return found;
}
