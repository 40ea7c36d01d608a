// SPDX-License-Identifier: MIT
#pragma once
// An Arduino Uno running the ISP example sketch (ArduinoISP), as a pure
// model in time: its serial line paced at the baud rate, its boot after a
// reset, the STK500 version 1 commands it implements answered as it answers
// them, its three LEDs, and its SPI (125 kHz, mode 0) and RESET pin driving
// the chip model at pin level.
//
// The model is eager: the bytes the host sends are taken at the times they
// arrive and the sketch runs on at once, driving the chip at the times its
// own delays and SPI clock give; its answers wait in a queue, each with the
// time its last bit reaches the host. Only the sketch drives the chip, so
// running ahead changes nothing the chip sees. All state is one plain
// record; the model never allocates and never calls the operating system.
//
// Facts of the sketch kept as it has them: a command the sketch does not
// know gets STK_UNKNOWN when CRC_EOP follows it, else STK_NOSYNC; a lone
// CRC_EOP gets STK_NOSYNC; 'P' while programming gives no RESET pulse;
// STK_PROG_PAGE writes flash bytes back to back (the chip's busy time is
// not waited for) with a page commit (0x4C) and 30 ms after each page, and
// EEPROM bytes 45 ms apart, the programming LED off meanwhile (the
// sketch's PROG_FLICKER). Not modelled: the 64-byte
// receive buffer overflowing, the heartbeat's brightness (it counts as lit
// while the sketch runs).

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "emulator/chip/emulation.h"

namespace emulator::arduino {

// The sketch's baud rate as it ships (its BAUDRATE).
inline constexpr std::uint32_t kSketchBaud = 19200;

struct UnoTiming {
  // From the reset to the sketch's setup(): the bootloader, which takes
  // (loses) the bytes that come meanwhile.
  std::uint64_t bootloader = 1'400'000'000;
  std::uint64_t ledPulse = 30'000'000;  // setup() blinks each LED three times
  std::uint64_t spiHalfBit = 4'000;     // 125 kHz
  std::uint64_t spiByteGap = 2'000;     // the sketch's time between SPI bytes
};

enum class SketchLed : std::uint8_t { heartbeat, error, programming };  // pins 9, 8, 7
inline constexpr std::size_t kSketchLeds = 3;

struct LedRecord {
  bool lit = false;
  std::uint64_t since = 0;  // when it was last lit, while lit
  std::uint64_t litNanoseconds = 0;  // closed periods
  std::uint32_t lightings = 0;
};

struct SketchCounters {
  std::uint64_t restarts = 0;
  std::uint64_t commands = 0;    // whole commands carried out
  std::uint64_t universals = 0;  // 'V'
  std::uint64_t unknown = 0;     // answered STK_UNKNOWN
  std::uint64_t noSync = 0;      // answered STK_NOSYNC
  std::uint64_t lostBytes = 0;   // to the bootloader, before power, at another baud rate
  std::uint64_t bytesIn = 0;
  std::uint64_t bytesOut = 0;
};

struct TimedByte {
  std::uint64_t at = 0;
  std::uint8_t value = 0;
};

inline constexpr std::size_t kAnswerQueue = 2048;

// off: never powered; hung: an SPI transfer while the sketch's SPI is off
// (a 'V' outside programming) never ends, as on the board, until a reset.
enum class SketchPhase : std::uint8_t { off, command, arguments, endOfPacket, hung };

struct SketchState {
  UnoTiming timing{};
  std::uint32_t sketchBaud = kSketchBaud;  // the rate the sketch was built for
  std::uint32_t lineBaud = kSketchBaud;    // the host's setting of the line
  std::uint64_t acceptFrom = 0;          // setup() began: bytes are kept
  std::uint64_t loopFrom = 0;            // loop() runs: bytes are answered
  std::uint64_t resetAt = 0;
  std::uint64_t cpu = 0;        // when the sketch is ready for its next byte
  std::uint64_t lastDone = 0;   // when it finished its last command
  std::uint64_t toUnoFree = 0;  // when the wire from the host is free
  std::uint64_t toHostFree = 0;

  // The sketch's variables.
  bool pmode = false;
  std::uint8_t error = 0;
  bool resetActiveHigh = false;
  std::uint16_t here = 0;  // word address
  std::uint16_t pageSize = 0;
  std::uint16_t eepromSize = 0;

  // The command being read.
  SketchPhase phase = SketchPhase::off;
  std::uint8_t command = 0;
  std::uint16_t need = 0;
  std::uint16_t have = 0;
  std::uint16_t length = 0;     // STK_PROG_PAGE, STK_READ_PAGE
  std::uint16_t remaining = 0;  // EEPROM bytes of STK_PROG_PAGE still to come
  std::uint16_t eepromAt = 0;   // their byte address
  std::uint8_t memoryType = 0;
  std::uint8_t stage = 0;  // STK_PROG_PAGE: 0 reading its header, 1 its data
  std::uint8_t result = 0;
  std::array<std::uint8_t, 256> buffer{};

  // The pins to the chip.
  WireLevels pins{};

  std::array<TimedByte, kAnswerQueue> answers{};
  std::size_t answersHead = 0;
  std::size_t answersCount = 0;

  std::array<LedRecord, kSketchLeds> leds{};  // as loop() sets them
  std::array<std::uint64_t, kSketchLeds> blinkNanoseconds{};  // setup()'s blinks of past boots
  std::uint64_t heartbeatNanoseconds = 0;  // loop() of past boots
  SketchCounters counts{};
};

static_assert(std::is_trivially_copyable_v<SketchState>);

// A sketch that has never been powered: the Uno starts on the first open.
SketchState makeSketchState(const UnoTiming& timing = {}, std::uint32_t sketchBaud = kSketchBaud);

// Nanoseconds a byte takes on the line (10 bits: start, 8 data, stop).
constexpr std::uint64_t byteNanoseconds(std::uint32_t baud) {
  return (10ULL * 1'000'000'000ULL + baud - 1) / baud;
}

// A view that runs the sketch on records it does not own, driving the chip
// through `chip`.
class IspSketch {
 public:
  IspSketch(SketchState& state, Emulation& chip) : s_(state), chip_(chip) {}

  // The Uno resets at `now` (power-up, the host raising DTR after a drop):
  // the pins go to inputs, the LEDs off, the bootloader runs.
  void restart(std::uint64_t now);
  // The host's baud rate for the line; bytes at another rate than the
  // sketch's are lost both ways.
  void setLineBaud(std::uint32_t baud) { s_.lineBaud = baud; }
  // The host sends bytes at `now`, one after the other on the wire.
  void hostSends(const std::uint8_t* bytes, std::size_t count, std::uint64_t now);

  // The time the next answer byte has fully reached the host, if any.
  bool answerPending() const { return s_.answersCount != 0; }
  std::uint64_t nextAnswerAt() const { return s_.answers[s_.answersHead].at; }
  // Takes the next answer byte (answerPending() must hold).
  std::uint8_t takeAnswer();
  // Drops every answer byte that has reached the host by `now` (tcflush).
  void dropArrived(std::uint64_t now);

  // The LED's lit time up to `now`.
  std::uint64_t ledNanoseconds(SketchLed led, std::uint64_t now) const;
  bool ledLit(SketchLed led) const { return s_.leds[static_cast<std::size_t>(led)].lit; }

 private:
  void receive(std::uint8_t byte, std::uint64_t at);
  void startCommand(std::uint8_t command);
  void argumentsDone();
  void endOfPacket(bool good);
  void answer(std::uint8_t byte);
  void emptyReply(bool good);
  void byteReply(bool good, std::uint8_t byte);
  void noSync();
  void endCommand();
  void expect(std::uint16_t count);
  void expectEndOfPacket() { s_.phase = SketchPhase::endOfPacket; }

  void startProgramming();
  void endProgramming();
  void setResetHeld(bool held);
  void setPins(const WireLevels& pins);
  std::uint8_t spiByte(std::uint8_t out);
  std::uint8_t spi(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  void setParameters();
  void writeFlashPages();
  void writeEepromChunk();
  void readPage();
  void readSignature();
  void setLed(SketchLed led, bool lit, std::uint64_t now);
  std::uint64_t blinks(SketchLed led, std::uint64_t until) const;
  std::uint64_t heartbeat(std::uint64_t until) const;
  void expectChunk();

  SketchState& s_;
  Emulation& chip_;
};

}  // namespace emulator::arduino
