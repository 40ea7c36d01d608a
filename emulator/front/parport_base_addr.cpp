// SPDX-License-Identifier: MIT
#include "emulator/front/parport_base_addr.h"

#include <fcntl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "emulator/front/text_entry.h"

namespace emulator {

namespace {

struct BaseAddrText {
  std::array<char, 16> text{};
  std::size_t length = 0;
};

BaseAddrText baseAddrText(std::uint16_t base) {
  BaseAddrText t;
  std::array<char, 5> digits{};
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + base % 10);
    base = static_cast<std::uint16_t>(base / 10);
  } while (base != 0);
  while (n > 0) t.text[t.length++] = digits[--n];
  for (const char c : {'\t', '0', '\n'}) t.text[t.length++] = c;
  return t;
}

}  // namespace

PathMatch ParportBaseAddr::match(const char* path) const {
  constexpr const char* kProc = "/proc/sys/dev/parport/parport";
  if (!startsWith(path, kProc)) return PathMatch::other;
  const char* rest = path + std::strlen(kProc);
  if (*rest < '0' || *rest > '9') return PathMatch::other;
  return std::strcmp(rest, "0/base-addr") == 0 ? PathMatch::ours : PathMatch::absent;
}

int ParportBaseAddr::open(const char*, int flags) {
  const BaseAddrText entry = baseAddrText(run_.state().portBase);
  return openTextEntry(run_, "parport0-base-addr", entry.text.data(), entry.length, (flags & O_CLOEXEC) != 0);
}

}  // namespace emulator
