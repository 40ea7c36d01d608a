// SPDX-License-Identifier: MIT
#include "emulator/launcher/image_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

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

// Writes all bytes at `offset`; errno set on failure (EIO for a write
// that makes no progress, so no stale errno is ever reported).
bool writeAt(int fd, const void* bytes, std::size_t size, std::size_t offset) {
  const auto* p = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    offset += static_cast<std::size_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The parts of the image record the edits change.
struct Part {
  std::size_t offset;
  std::size_t size;
};

std::vector<Part> editedParts(const ImageEdits& edits) {
  const std::size_t memoryAt = offsetof(ImageFile, memory);
  static_assert(offsetof(ChipMemory, lockBit2) == offsetof(ChipMemory, lockMode) + 1);
  std::vector<Part> parts;
  if (edits.flash) parts.push_back({memoryAt + offsetof(ChipMemory, flash), edits.flash->size()});
  if (edits.eeprom) parts.push_back({memoryAt + offsetof(ChipMemory, eeprom), edits.eeprom->size()});
  if (edits.lockMode) parts.push_back({memoryAt + offsetof(ChipMemory, lockMode), 2});
  return parts;
}

// Writes only the parts the edits change, all or none: the file's blocks
// are reserved first, so a full disk fails before anything is written, and
// a write that fails midway is undone. The change takes the hold a program
// takes on the image's chip (the parallel port's exclusive flock, which a
// GPIO request's shared one refuses too), so it never rewrites an image
// another run is programming.
bool editExisting(const std::string& path, const ImageEdits& edits, std::string& error) {
  const int fd = openImage(path, O_RDWR, error);
  if (fd < 0) {
    if (error.empty()) error = "at90s-emu: cannot use the image " + path + ": " + errorText();
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? "at90s-emu: the image " + path +
                                       " is held by another program (a run on its chip): --load-flash, "
                                       "--load-eeprom and --lock-mode cannot change it now"
                                 : "at90s-emu: cannot use the image " + path + ": " + errorText();
    ::close(fd);
    return false;
  }
  const std::optional<ImageFile> before = readImage(fd, path, error);
  if (!before) {
    ::close(fd);
    return false;
  }
  ImageFile after = *before;
  apply(edits, after.memory);
  const auto* oldBytes = reinterpret_cast<const char*>(&*before);
  const auto* newBytes = reinterpret_cast<const char*>(&after);
  const std::vector<Part> parts = editedParts(edits);
  int failure = ::posix_fallocate(fd, 0, sizeof(ImageFile));
  if (failure == EINVAL || failure == EOPNOTSUPP || failure == ENODEV) failure = 0;  // cannot reserve: write
  std::size_t done = 0;
  while (failure == 0 && done < parts.size()) {
    if (!writeAt(fd, newBytes + parts[done].offset, parts[done].size, parts[done].offset)) {
      failure = errno;
      break;
    }
    ++done;
  }
  if (failure != 0) {
    // The part that failed may be written halfway: undo it too.
    for (std::size_t i = 0; i <= done && i < parts.size(); ++i) {
      writeAt(fd, oldBytes + parts[i].offset, parts[i].size, parts[i].offset);
    }
    error = "at90s-emu: cannot write the image " + path + ": " + std::strerror(failure);
  }
  ::close(fd);
  return failure == 0;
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
