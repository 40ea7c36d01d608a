// SPDX-License-Identifier: MIT
#include "emulator/adapters/isp_sketch.h"

#include <algorithm>
#include <string_view>

namespace emulator::arduino {

namespace {

// The sketch's protocol bytes and commands (STK500 version 1).
constexpr std::uint8_t kOk = 0x10;
constexpr std::uint8_t kFailed = 0x11;
constexpr std::uint8_t kUnknown = 0x12;
constexpr std::uint8_t kInSync = 0x14;
constexpr std::uint8_t kNoSync = 0x15;
constexpr std::uint8_t kEndOfPacket = 0x20;

constexpr std::uint8_t kGetSync = '0';
constexpr std::uint8_t kSignOn = '1';
constexpr std::uint8_t kGetParameter = 'A';
constexpr std::uint8_t kSetDevice = 'B';
constexpr std::uint8_t kSetDeviceExtended = 'E';
constexpr std::uint8_t kEnterProgramming = 'P';
constexpr std::uint8_t kLoadAddress = 'U';
constexpr std::uint8_t kUniversal = 'V';
constexpr std::uint8_t kLeaveProgramming = 'Q';
constexpr std::uint8_t kProgramFlash = 0x60;
constexpr std::uint8_t kProgramData = 0x61;
constexpr std::uint8_t kProgramPage = 0x64;
constexpr std::uint8_t kReadPage = 0x74;
constexpr std::uint8_t kReadSignature = 0x75;

constexpr std::string_view kSignOnText = "AVR ISP";
constexpr std::uint8_t kHardwareVersion = 2;
constexpr std::uint8_t kSoftwareMajor = 1;
constexpr std::uint8_t kSoftwareMinor = 18;

constexpr std::uint16_t kEepromChunk = 32;
constexpr std::uint64_t kMillisecond = 1'000'000;
constexpr std::uint64_t kEepromByteDelay = 45 * kMillisecond;
constexpr std::uint64_t kFlickerDelay = 30 * kMillisecond;  // PTIME after a page commit
constexpr std::uint64_t kSckDischarge = 20 * kMillisecond;
constexpr std::uint64_t kResetPulse = 100'000;
constexpr std::uint64_t kEnableDelay = 50 * kMillisecond;
// setup() blinks each LED three times: on one pulse, off one pulse.
constexpr std::uint64_t kBlinksPerLed = 3;
// The order setup() blinks them in: programming, error, heartbeat.
constexpr std::array<std::size_t, kSketchLeds> kBlinkOrder{2, 1, 0};

std::size_t index(SketchLed led) { return static_cast<std::size_t>(led); }

std::uint64_t setupLength(const UnoTiming& t) { return kSketchLeds * kBlinksPerLed * 2 * t.ledPulse; }

}  // namespace

SketchState makeSketchState(const UnoTiming& timing, std::uint32_t sketchBaud) {
  SketchState state;
  state.timing = timing;
  state.sketchBaud = sketchBaud;
  state.lineBaud = sketchBaud;
  return state;
}

void IspSketch::restart(std::uint64_t now) {
  // The sketch may have run ahead of the host on a command; its pins change
  // no earlier than where it got to.
  const std::uint64_t t = s_.cpu > s_.loopFrom ? std::max(now, s_.cpu) : now;
  if (s_.phase != SketchPhase::off) {
    for (std::size_t i = 0; i < kSketchLeds; ++i) {
      s_.blinkNanoseconds[i] += blinks(static_cast<SketchLed>(i), t);
    }
    s_.heartbeatNanoseconds += heartbeat(t);
  }
  setLed(SketchLed::programming, false, t);
  setLed(SketchLed::error, false, t);
  s_.cpu = t;
  setPins(WireLevels{});
  // What the Uno had not yet sent is lost with it.
  while (s_.answersCount != 0) {
    const TimedByte& last = s_.answers[(s_.answersHead + s_.answersCount - 1) % kAnswerQueue];
    if (last.at <= now) break;
    --s_.answersCount;
  }
  s_.toHostFree = now;
  // The sketch's variables start from zero, as on every reset.
  s_.pmode = false;
  s_.error = 0;
  s_.resetActiveHigh = false;
  s_.here = 0;
  s_.pageSize = 0;
  s_.eepromSize = 0;
  s_.command = 0;
  s_.stage = 0;
  s_.result = 0;
  ++s_.counts.restarts;
  s_.resetAt = t;
  s_.acceptFrom = t + s_.timing.bootloader;
  s_.loopFrom = s_.acceptFrom + setupLength(s_.timing);
  s_.cpu = s_.loopFrom;
  s_.phase = SketchPhase::command;
}

void IspSketch::hostSends(const std::uint8_t* bytes, std::size_t count, std::uint64_t now) {
  const std::uint64_t each = byteNanoseconds(s_.lineBaud);
  for (std::size_t i = 0; i < count; ++i) {
    s_.toUnoFree = std::max(now, s_.toUnoFree) + each;
    receive(bytes[i], s_.toUnoFree);
  }
}

std::uint8_t IspSketch::takeAnswer() {
  const std::uint8_t value = s_.answers[s_.answersHead].value;
  s_.answersHead = (s_.answersHead + 1) % kAnswerQueue;
  --s_.answersCount;
  return value;
}

void IspSketch::dropArrived(std::uint64_t now) {
  while (answerPending() && nextAnswerAt() <= now) takeAnswer();
}

void IspSketch::receive(std::uint8_t byte, std::uint64_t at) {
  ++s_.counts.bytesIn;
  const bool lost = s_.phase == SketchPhase::off || s_.lineBaud != s_.sketchBaud || at < s_.acceptFrom;
  if (lost) {
    ++s_.counts.lostBytes;
    return;
  }
  if (s_.phase == SketchPhase::hung) return;
  s_.cpu = std::max(s_.cpu, at);
  switch (s_.phase) {
    case SketchPhase::command:
      startCommand(byte);
      break;
    case SketchPhase::arguments:
      if (s_.have < s_.buffer.size()) s_.buffer[s_.have] = byte;
      if (++s_.have == s_.need) argumentsDone();
      break;
    case SketchPhase::endOfPacket:
      endOfPacket(byte == kEndOfPacket);
      break;
    case SketchPhase::off:
    case SketchPhase::hung:
      break;
  }
}

void IspSketch::expect(std::uint16_t count) {
  s_.phase = SketchPhase::arguments;
  s_.need = count;
  s_.have = 0;
  if (count == 0) argumentsDone();
}

void IspSketch::startCommand(std::uint8_t command) {
  s_.command = command;
  s_.stage = 0;
  switch (command) {
    case kGetSync:
      s_.error = 0;
      expectEndOfPacket();
      break;
    case kSignOn:
    case kReadSignature:
      expectEndOfPacket();
      break;
    case kGetParameter:
    case kProgramData:
      expect(1);
      break;
    case kSetDevice:
      expect(20);
      break;
    case kSetDeviceExtended:
      expect(5);
      break;
    case kLoadAddress:
    case kProgramFlash:
      expect(2);
      break;
    case kProgramPage:
    case kReadPage:
      expect(3);
      break;
    case kUniversal:
      expect(4);
      break;
    case kEnterProgramming:
      if (!s_.pmode) startProgramming();
      expectEndOfPacket();
      break;
    case kLeaveProgramming:
      s_.error = 0;
      endProgramming();
      expectEndOfPacket();
      break;
    case kEndOfPacket:
      // A command was expected: this is how the host gets back in sync.
      ++s_.error;
      noSync();
      endCommand();
      break;
    default:
      ++s_.error;
      expectEndOfPacket();
      break;
  }
}

void IspSketch::expectChunk() {
  expect(s_.remaining > kEepromChunk ? kEepromChunk : s_.remaining);
}

void IspSketch::argumentsDone() {
  const auto& b = s_.buffer;
  switch (s_.command) {
    case kSetDevice:
      setParameters();
      break;
    case kLoadAddress:
      s_.here = static_cast<std::uint16_t>(b[0] + 256 * b[1]);
      break;
    case kUniversal:
      s_.result = spi(b[0], b[1], b[2], b[3]);
      if (s_.phase == SketchPhase::hung) return;
      break;
    case kReadPage:
      s_.length = static_cast<std::uint16_t>(256 * b[0] + b[1]);
      s_.memoryType = b[2];
      break;
    case kProgramPage:
      if (s_.stage == 0) {
        s_.stage = 1;
        s_.length = static_cast<std::uint16_t>(256 * b[0] + b[1]);
        s_.memoryType = b[2];
        if (s_.memoryType == 'F') {
          expect(s_.length);
          return;
        }
        if (s_.memoryType == 'E') {
          if (s_.length > s_.eepromSize) {
            ++s_.error;
            s_.result = kFailed;
            break;
          }
          s_.remaining = s_.length;
          s_.eepromAt = static_cast<std::uint16_t>(s_.here * 2);
          expectChunk();
          return;
        }
        answer(kFailed);
        endCommand();
        return;
      }
      if (s_.memoryType == 'E') {
        const bool last = s_.remaining <= kEepromChunk;
        writeEepromChunk();
        if (s_.phase == SketchPhase::hung) return;
        s_.remaining = static_cast<std::uint16_t>(s_.remaining - s_.need);
        if (!last) {
          expectChunk();
          return;
        }
        s_.result = kOk;
      }
      break;
    default:
      break;
  }
  expectEndOfPacket();
}

void IspSketch::endOfPacket(bool good) {
  switch (s_.command) {
    case kSignOn:
      if (good) {
        answer(kInSync);
        for (const char c : kSignOnText) answer(static_cast<std::uint8_t>(c));
        answer(kOk);
      } else {
        ++s_.error;
        noSync();
      }
      break;
    case kGetParameter: {
      std::uint8_t value = 0;
      switch (s_.buffer[0]) {
        case 0x80: value = kHardwareVersion; break;
        case 0x81: value = kSoftwareMajor; break;
        case 0x82: value = kSoftwareMinor; break;
        case 0x93: value = 'S'; break;  // a serial programmer
        default: break;
      }
      byteReply(good, value);
      break;
    }
    case kUniversal:
      byteReply(good, s_.result);
      break;
    case kProgramPage:
      if (!good) {
        ++s_.error;
        noSync();
      } else if (s_.memoryType == 'F') {
        answer(kInSync);
        writeFlashPages();
        if (s_.phase == SketchPhase::hung) return;
        answer(kOk);
      } else {
        answer(kInSync);
        answer(s_.result);
      }
      break;
    case kReadPage:
      if (!good) {
        ++s_.error;
        noSync();
        break;
      }
      readPage();
      if (s_.phase == SketchPhase::hung) return;
      break;
    case kReadSignature:
      if (!good) {
        ++s_.error;
        noSync();
        break;
      }
      readSignature();
      if (s_.phase == SketchPhase::hung) return;
      break;
    case kGetSync:
    case kSetDevice:
    case kSetDeviceExtended:
    case kEnterProgramming:
    case kLoadAddress:
    case kProgramFlash:
    case kProgramData:
    case kLeaveProgramming:
      emptyReply(good);
      break;
    default:
      if (good) {
        ++s_.counts.unknown;
        answer(kUnknown);
      } else {
        noSync();
      }
      break;
  }
  endCommand();
}

void IspSketch::answer(std::uint8_t byte) {
  if (s_.lineBaud != s_.sketchBaud || s_.answersCount == kAnswerQueue) {
    ++s_.counts.lostBytes;
    return;
  }
  s_.toHostFree = std::max(s_.cpu, s_.toHostFree) + byteNanoseconds(s_.sketchBaud);
  s_.answers[(s_.answersHead + s_.answersCount) % kAnswerQueue] = {s_.toHostFree, byte};
  ++s_.answersCount;
  ++s_.counts.bytesOut;
}

void IspSketch::emptyReply(bool good) {
  if (good) {
    answer(kInSync);
    answer(kOk);
  } else {
    ++s_.error;
    noSync();
  }
}

void IspSketch::byteReply(bool good, std::uint8_t byte) {
  if (good) {
    answer(kInSync);
    answer(byte);
    answer(kOk);
  } else {
    ++s_.error;
    noSync();
  }
}

void IspSketch::noSync() {
  ++s_.counts.noSync;
  answer(kNoSync);
}

// Back in loop(): it shows the programming and error states on their LEDs.
void IspSketch::endCommand() {
  ++s_.counts.commands;
  s_.lastDone = s_.cpu;
  if (s_.command == kUniversal) ++s_.counts.universals;
  s_.phase = SketchPhase::command;
  setLed(SketchLed::programming, s_.pmode, s_.cpu);
  setLed(SketchLed::error, s_.error != 0, s_.cpu);
}

void IspSketch::setPins(const WireLevels& pins) {
  s_.pins = pins;
  chip_.writePins(pins, s_.cpu);
}

void IspSketch::setResetHeld(bool asserted) {
  WireLevels pins = s_.pins;
  // An AVR's RESET is active low; the sketch drives it high for a device
  // code from 0xE0 (the AT89S parts).
  pins.resetHeld = asserted != s_.resetActiveHigh;
  setPins(pins);
}

void IspSketch::startProgramming() {
  // RESET asserted before SCK and MOSI are driven, SCK low.
  WireLevels pins = s_.pins;
  pins.mosi = false;
  pins.sck = false;
  pins.resetHeld = !s_.resetActiveHigh;
  setPins(pins);
  s_.cpu += kSckDischarge;
  setResetHeld(false);
  s_.cpu += kResetPulse;
  setResetHeld(true);
  s_.cpu += kEnableDelay;
  s_.pmode = true;  // SPI is on from here
  spi(0xAC, 0x53, 0x00, 0x00);
}

void IspSketch::endProgramming() {
  // MOSI and SCK to inputs, RESET released and then an input: the chip's
  // RESET is pulled high, it runs.
  WireLevels pins{};
  pins.led = s_.pins.led;
  setPins(pins);
  s_.pmode = false;
}

std::uint8_t IspSketch::spiByte(std::uint8_t out) {
  std::uint8_t in = 0;
  WireLevels pins = s_.pins;
  for (std::uint8_t mask = 0x80; mask != 0; mask = static_cast<std::uint8_t>(mask >> 1)) {
    pins.mosi = (out & mask) != 0;
    pins.sck = false;
    setPins(pins);
    s_.cpu += s_.timing.spiHalfBit;
    pins.sck = true;
    setPins(pins);
    in = static_cast<std::uint8_t>(in << 1U);
    if (chip_.miso()) in = static_cast<std::uint8_t>(in | 1U);
    s_.cpu += s_.timing.spiHalfBit;
  }
  pins.sck = false;
  setPins(pins);
  s_.cpu += s_.timing.spiByteGap;
  return in;
}

std::uint8_t IspSketch::spi(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  if (!s_.pmode) {
    // SPI is off: the transfer waits for a flag that never comes.
    s_.phase = SketchPhase::hung;
    return 0;
  }
  spiByte(a);
  spiByte(b);
  spiByte(c);
  return spiByte(d);
}

void IspSketch::setParameters() {
  const auto& b = s_.buffer;
  s_.pageSize = static_cast<std::uint16_t>(256 * b[12] + b[13]);
  s_.eepromSize = static_cast<std::uint16_t>(256 * b[14] + b[15]);
  s_.resetActiveHigh = b[0] >= 0xE0;
}

// The flash bytes of STK_PROG_PAGE, low and high byte of each word, with a
// page commit (0x4C) whenever the page changes and at the end: a page is as
// large as the last STK_SET_DEVICE said, one word for any other size.
void IspSketch::writeFlashPages() {
  const auto page = [this]() -> std::uint16_t {
    switch (s_.pageSize) {
      case 32: return static_cast<std::uint16_t>(s_.here & 0xFFF0);
      case 64: return static_cast<std::uint16_t>(s_.here & 0xFFE0);
      case 128: return static_cast<std::uint16_t>(s_.here & 0xFFC0);
      case 256: return static_cast<std::uint16_t>(s_.here & 0xFF80);
      default: return s_.here;
    }
  };
  // The programming LED flickers off for each commit (PROG_FLICKER).
  const auto commit = [this](std::uint16_t at) {
    setLed(SketchLed::programming, false, s_.cpu);
    spi(0x4C, static_cast<std::uint8_t>(at >> 8), static_cast<std::uint8_t>(at), 0);
    s_.cpu += kFlickerDelay;
    setLed(SketchLed::programming, true, s_.cpu);
  };
  std::uint16_t current = page();
  for (std::size_t x = 0; x < s_.length && s_.phase != SketchPhase::hung;) {
    if (current != page()) {
      commit(current);
      current = page();
    }
    const auto high = static_cast<std::uint8_t>(s_.here >> 8);
    const auto low = static_cast<std::uint8_t>(s_.here);
    spi(0x40, high, low, x < s_.buffer.size() ? s_.buffer[x] : 0);
    ++x;
    spi(0x48, high, low, x < s_.buffer.size() ? s_.buffer[x] : 0);
    ++x;
    ++s_.here;
  }
  if (s_.phase != SketchPhase::hung) commit(current);
}

void IspSketch::writeEepromChunk() {
  setLed(SketchLed::programming, false, s_.cpu);
  for (std::uint16_t x = 0; x < s_.need && s_.phase != SketchPhase::hung; ++x) {
    const auto at = static_cast<std::uint16_t>(s_.eepromAt + x);
    spi(0xC0, static_cast<std::uint8_t>(at >> 8), static_cast<std::uint8_t>(at), s_.buffer[x]);
    s_.cpu += kEepromByteDelay;
  }
  setLed(SketchLed::programming, true, s_.cpu);
  s_.eepromAt = static_cast<std::uint16_t>(s_.eepromAt + s_.need);
}

// STK_READ_PAGE after its CRC_EOP: flash words from `here` (low byte, then
// high), or EEPROM bytes from byte address 2 x `here`.
void IspSketch::readPage() {
  answer(kInSync);
  std::uint8_t result = kFailed;
  if (s_.memoryType == 'F') {
    for (std::size_t x = 0; x < s_.length && s_.phase != SketchPhase::hung; x += 2) {
      const auto high = static_cast<std::uint8_t>(s_.here >> 8);
      const auto low = static_cast<std::uint8_t>(s_.here);
      answer(spi(0x20, high, low, 0));
      answer(spi(0x28, high, low, 0));
      ++s_.here;
    }
    result = kOk;
  } else if (s_.memoryType == 'E') {
    const auto start = static_cast<std::uint16_t>(s_.here * 2);
    for (std::uint16_t x = 0; x < s_.length && s_.phase != SketchPhase::hung; ++x) {
      const auto at = static_cast<std::uint16_t>(start + x);
      answer(spi(0xA0, static_cast<std::uint8_t>(at >> 8), static_cast<std::uint8_t>(at), 0xFF));
    }
    result = kOk;
  }
  if (s_.phase != SketchPhase::hung) answer(result);
}

void IspSketch::readSignature() {
  answer(kInSync);
  for (std::uint8_t i = 0; i < 3 && s_.phase != SketchPhase::hung; ++i) {
    answer(spi(0x30, 0x00, i, 0x00));
  }
  if (s_.phase != SketchPhase::hung) answer(kOk);
}

void IspSketch::setLed(SketchLed led, bool lit, std::uint64_t now) {
  LedRecord& r = s_.leds[index(led)];
  if (r.lit == lit) return;
  if (lit) {
    r.since = now;
    ++r.lightings;
  } else {
    r.litNanoseconds += now - r.since;
  }
  r.lit = lit;
  if (led == SketchLed::programming) {
    WireLevels pins = s_.pins;
    pins.led = lit;
    s_.pins = pins;
    chip_.writePins(pins, now);
  }
}

// The part of setup()'s blinks of `led` in the current boot before `until`.
std::uint64_t IspSketch::blinks(SketchLed led, std::uint64_t until) const {
  const std::uint64_t pulse = s_.timing.ledPulse;
  const std::uint64_t first = s_.acceptFrom + kBlinkOrder[index(led)] * kBlinksPerLed * 2 * pulse;
  std::uint64_t lit = 0;
  for (std::uint64_t k = 0; k < kBlinksPerLed; ++k) {
    const std::uint64_t on = first + 2 * k * pulse;
    if (until > on) lit += std::min(until - on, pulse);
  }
  return lit;
}

std::uint64_t IspSketch::heartbeat(std::uint64_t until) const {
  return until > s_.loopFrom ? until - s_.loopFrom : 0;
}

std::uint64_t IspSketch::ledNanoseconds(SketchLed led, std::uint64_t now) const {
  const std::size_t i = index(led);
  std::uint64_t total = s_.blinkNanoseconds[i];
  const bool powered = s_.phase != SketchPhase::off;
  if (powered) total += blinks(led, now);
  if (led == SketchLed::heartbeat) {
    total += s_.heartbeatNanoseconds + (powered ? heartbeat(now) : 0);
  } else {
    const LedRecord& r = s_.leds[i];
    total += r.litNanoseconds + (r.lit && now > r.since ? now - r.since : 0);
  }
  return total;
}

}  // namespace emulator::arduino
