// SPDX-License-Identifier: MIT
#include "emulator/launcher/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "emulator/chip/image.h"
#include "emulator/launcher/new_file.h"

namespace emulator::launcher {

namespace {

// Opens an existing image without blocking and makes sure it is a regular
// file; -1 with `error` set, or with `error` empty when it does not exist.
int openImage(const std::string& path, int access, std::string& error) {
  const int fd = ::open(path.c_str(), access | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) error = "at90s-emu: cannot read the image " + path + ": " + errorText();
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = "at90s-emu: cannot read the image " + path + ": " + errorText();
  } else if (S_ISDIR(st.st_mode)) {
    error = "at90s-emu: cannot read the image " + path + ": " + std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    error = "at90s-emu: the image " + path + " is not a regular file";
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

// Reads up to `size` bytes; how many, or -1.
ssize_t readUpTo(int fd, void* buffer, std::size_t size) {
  auto* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// The whole image record of an open file, checked; a message when it is
// not one.
std::optional<ImageFile> readImage(int fd, const std::string& path, std::string& error) {
  ImageFile image{};
  char extra = 0;
  const ssize_t got = readUpTo(fd, &image, sizeof image);
  if (got < 0) {
    error = "at90s-emu: cannot read the image " + path + ": " + errorText();
    return std::nullopt;
  }
  const bool whole = got == static_cast<ssize_t>(sizeof image) && readUpTo(fd, &extra, 1) == 0;
  if (got >= static_cast<ssize_t>(offsetof(ImageFile, chip)) && image.magic == kImageMagic &&
      image.version != kImageVersion) {
    error = "at90s-emu: " + path + " is a chip image of format version " + std::to_string(imageVersionOf(image)) +
            "; this at90s-emu uses version " + std::to_string(unsigned{kImageVersionNumber}) +
            " (it keeps both lock bits): use a new image file";
    return std::nullopt;
  }
  if (!whole || !imageChip(image)) {
    error = "at90s-emu: " + path + " is not an AT90S chip image";
    return std::nullopt;
  }
  return image;
}

void apply(const ImageEdits& edits, ChipMemory& memory) {
  if (edits.flash) std::memcpy(memory.flash.data(), edits.flash->data(), edits.flash->size());
  if (edits.eeprom) std::memcpy(memory.eeprom.data(), edits.eeprom->data(), edits.eeprom->size());
  if (edits.lockMode) {
    memory.lockMode = *edits.lockMode;
    memory.lockBit2 = *edits.lockMode == 3 ? 1 : 0;
  }
}

bool writeAt(int fd, const void* bytes, std::size_t size, std::size_t offset) {
  return ::pwrite(fd, bytes, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// Writes only the parts the edits change, so a run of another launcher on
// the same image keeps the rest.
bool editExisting(const std::string& path, const ImageEdits& edits, std::string& error) {
  const int fd = openImage(path, O_RDWR, error);
  if (fd < 0) {
    if (error.empty()) error = "at90s-emu: cannot use the image " + path + ": " + errorText();
    return false;
  }
  ImageFile image{};
  image.memory.lockMode = 1;
  apply(edits, image.memory);
  const std::size_t memoryAt = offsetof(ImageFile, memory);
  bool ok = true;
  if (edits.flash) {
    ok = ok && writeAt(fd, image.memory.flash.data(), edits.flash->size(), memoryAt + offsetof(ChipMemory, flash));
  }
  if (edits.eeprom) {
    ok = ok && writeAt(fd, image.memory.eeprom.data(), edits.eeprom->size(), memoryAt + offsetof(ChipMemory, eeprom));
  }
  if (edits.lockMode) {
    const std::uint8_t lock[2] = {image.memory.lockMode, image.memory.lockBit2};
    static_assert(offsetof(ChipMemory, lockBit2) == offsetof(ChipMemory, lockMode) + 1);
    ok = ok && writeAt(fd, lock, sizeof lock, memoryAt + offsetof(ChipMemory, lockMode));
  }
  if (!ok) error = "at90s-emu: cannot write the image " + path + ": " + errorText();
  ::close(fd);
  return ok;
}

}  // namespace

std::optional<ImageCheck> checkImage(const std::string& path, std::optional<ChipType> wanted, std::string& error) {
  error.clear();
  const int fd = openImage(path, O_RDONLY, error);
  if (fd < 0) {
    if (!error.empty()) return std::nullopt;
    return ImageCheck{false, wanted.value_or(ChipType::at90s2313)};
  }
  const std::optional<ImageFile> image = readImage(fd, path, error);
  ::close(fd);
  if (!image) return std::nullopt;
  const ChipType chip = *imageChip(*image);
  if (wanted && *wanted != chip) {
    error = "at90s-emu: " + path + " holds an " + chipFacts(chip).name + " image, not an " + chipFacts(*wanted).name;
    return std::nullopt;
  }
  if (::access(path.c_str(), R_OK | W_OK) != 0) {
    error = "at90s-emu: cannot use the image " + path + ": " + errorText();
    return std::nullopt;
  }
  return ImageCheck{true, chip};
}

bool prepareImage(const std::string& path, std::optional<ChipType> wanted, const ImageEdits& edits,
                  ImageCheck& check, std::string& error) {
  if (!check.exists) {
    ImageFile image = erasedImage(check.chip);
    apply(edits, image.memory);
    std::optional<NewFile> file = NewFile::create(path, error);
    if (file && file->write({reinterpret_cast<const char*>(&image), sizeof image}, error) &&
        file->commit(false, error)) {
      return true;
    }
    if (!file || errno != EEXIST) {
      error = "at90s-emu: cannot create the image " + path + ": " + error;
      return false;
    }
    // Another launcher made it meanwhile: use that one.
    const ChipType planned = check.chip;
    const std::optional<ImageCheck> made = checkImage(path, wanted, error);
    if (!made) return false;
    if (made->chip != planned && edits.any()) {
      error = "at90s-emu: " + path + " appeared meanwhile as an " + chipFacts(made->chip).name + " image";
      return false;
    }
    check = *made;
  }
  return !edits.any() || editExisting(path, edits, error);
}

std::optional<ChipMemory> readImageMemory(const std::string& path, std::string& error) {
  const int fd = openImage(path, O_RDONLY, error);
  if (fd < 0) {
    if (error.empty()) error = "at90s-emu: cannot read the image " + path + ": " + errorText();
    return std::nullopt;
  }
  const std::optional<ImageFile> image = readImage(fd, path, error);
  ::close(fd);
  if (!image) return std::nullopt;
  return image->memory;
}

}  // namespace emulator::launcher
