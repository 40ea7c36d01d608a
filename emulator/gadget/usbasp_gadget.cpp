// SPDX-License-Identifier: MIT
// at90s-emu-usbasp-gadget: the emulated USBasp (or USBtinyISP) as a USB
// gadget function of the kernel (FunctionFS), so that a machine's real
// usbcore, usbfs and libusb stand between a client and the emulated
// firmware and chip.
//
//   at90s-emu-usbasp-gadget --ffs DIR [--firmware usbasp|usbtiny]
//                           [--chip at90s2313|at90s1200] [--echo-1200 yes|no]
//                           [--profile 5v|3v] [--report FILE] [--ready FILE]
//
// DIR is a mounted FunctionFS instance of a configfs gadget whose device
// descriptor the caller gave the firmware's identity (the USBasp: VID 16C0,
// PID 05DC, manufacturer "www.fischl.de", product "USBasp"; the USBtinyISP:
// VID 1781, PID 0C9F, product "USBtinyISP"). The program writes the
// function's descriptors (the firmware's one interface, no endpoint besides ep0,
// FUNCTIONFS_ALL_CTRL_RECIP so that the firmware's requests to the device
// reach it), touches the ready file, and then answers every control request
// through the emulated firmware on the chip model in real time, until
// SIGTERM or SIGINT; then it writes the emulator's report.
//
// A setup that the host cancels while it is answered (EIDRM) is normal: the
// next event follows.

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "emulator/adapters/usb_descriptors.h"
#include "emulator/adapters/usbasp_firmware.h"
#include "emulator/adapters/usbtiny_firmware.h"
#include "emulator/chip/chip.h"
#include "emulator/chip/emulation.h"
#include "emulator/chip/report.h"

namespace {

volatile std::sig_atomic_t stopping = 0;
void stop(int) { stopping = 1; }

std::uint64_t monotonic() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

// The chip model on the firmware's wires, in real time since the start.
class ChipWires final : public emulator::FirmwareWires {
 public:
  ChipWires(emulator::EmulationState& state, emulator::ChipMemory& memory)
      : model_(state, memory), state_(state), start_(monotonic()) {}
  void set(const emulator::WireLevels& pins) override { model_.writePins(pins, now()); }
  bool miso() override { return state_.miso; }
  void elapse(std::uint64_t nanoseconds) override {
    const std::uint64_t until = now() + nanoseconds;
    while (now() < until) {
    }
  }
  // The real bus has carried the request already.
  void transferTime(std::uint64_t) override {}
  std::uint64_t now() const { return monotonic() - start_; }

 private:
  emulator::Emulation model_;
  emulator::EmulationState& state_;
  std::uint64_t start_;
};

// The function's descriptors: full and high speed alike, the one interface
// without endpoints.
struct __attribute__((packed)) Descriptors {
  usb_functionfs_descs_head_v2 header;
  __le32 fsCount;
  __le32 hsCount;
  usb_interface_descriptor fs;
  usb_interface_descriptor hs;
};

struct __attribute__((packed)) Strings {
  usb_functionfs_strings_head header;
};

// Which firmware answers the requests.
enum class Firmware : std::uint8_t { usbasp, usbtiny };

const emulator::UsbIdentity& identityOf(Firmware firmware) {
  return firmware == Firmware::usbtiny ? emulator::kUsbtinyIdentity : emulator::kUsbaspIdentity;
}

// The interface as the firmware's own USB stack describes it.
usb_interface_descriptor interfaceDescriptor(Firmware firmware) {
  const auto bytes = emulator::usbInterfaceDescriptor(identityOf(firmware));
  static_assert(sizeof(usb_interface_descriptor) == bytes.size());
  usb_interface_descriptor d{};
  std::memcpy(&d, bytes.data(), bytes.size());
  return d;
}

bool writeAll(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size) == static_cast<ssize_t>(size);
}

bool writeDescriptors(int ep0, Firmware firmware) {
  Descriptors d{};
  d.header.magic = FUNCTIONFS_DESCRIPTORS_MAGIC_V2;
  d.header.flags = FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP;
  d.header.length = sizeof d;
  d.fsCount = 1;
  d.hsCount = 1;
  d.fs = interfaceDescriptor(firmware);
  d.hs = interfaceDescriptor(firmware);
  Strings s{};
  s.header.magic = FUNCTIONFS_STRINGS_MAGIC;
  s.header.length = sizeof s;
  s.header.str_count = 0;
  s.header.lang_count = 0;
  return writeAll(ep0, &d, sizeof d) && writeAll(ep0, &s, sizeof s);
}

struct Arguments {
  std::string ffs;
  std::string report;
  std::string ready;
  Firmware firmware = Firmware::usbasp;
  bool echo1200 = true;
  emulator::ChipType chip = emulator::ChipType::at90s2313;
  emulator::Profile profile = emulator::Profile::volts5;
};

bool parse(int argc, char** argv, Arguments& a) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--ffs") {
      a.ffs = value;
    } else if (key == "--report") {
      a.report = value;
    } else if (key == "--ready") {
      a.ready = value;
    } else if (key == "--firmware" && (value == "usbasp" || value == "usbtiny")) {
      a.firmware = value == "usbasp" ? Firmware::usbasp : Firmware::usbtiny;
    } else if (key == "--echo-1200" && (value == "yes" || value == "no")) {
      a.echo1200 = value == "yes";
    } else if (key == "--chip" && (value == "at90s2313" || value == "at90s1200")) {
      a.chip = value == "at90s2313" ? emulator::ChipType::at90s2313 : emulator::ChipType::at90s1200;
    } else if (key == "--profile" && (value == "5v" || value == "3v")) {
      a.profile = value == "5v" ? emulator::Profile::volts5 : emulator::Profile::volts3;
    } else {
      return false;
    }
  }
  return !a.ffs.empty() && argc % 2 == 1;
}

// One setup request: the firmware's answer in the data stage, or its data
// stage taken. false when ep0 failed for another reason than a cancel.
// The firmwares' states; the one of the run answers.
struct Firmwares {
  Firmware which;
  emulator::UsbaspState usbasp;
  emulator::UsbtinyState usbtiny;
};

bool answer(int ep0, const usb_ctrlrequest& setup, Firmwares& firmware, ChipWires& wires) {
  const std::uint16_t value = le16toh(setup.wValue);
  const std::uint16_t index = le16toh(setup.wIndex);
  const std::uint16_t length = le16toh(setup.wLength);
  std::array<std::uint8_t, 4096> buffer{};
  const std::size_t size = length < buffer.size() ? length : buffer.size();
  ssize_t done = 0;
  if ((setup.bRequestType & USB_TYPE_MASK) != USB_TYPE_VENDOR) {
    // Not the firmware's: stall it (a read on an IN setup, a write on OUT).
    done = (setup.bRequestType & USB_DIR_IN) != 0 ? ::read(ep0, buffer.data(), 0) : ::write(ep0, buffer.data(), 0);
    return done >= 0 || errno == EL2HLT || errno == EIDRM;
  }
  if ((setup.bRequestType & USB_DIR_IN) != 0) {
    const std::size_t n =
        firmware.which == Firmware::usbtiny
            ? emulator::usbtinyRequest(firmware.usbtiny, wires, setup.bRequest, value, index, buffer.data(), size)
            : emulator::usbaspRequest(firmware.usbasp, wires, setup.bRequest, value, index, buffer.data(), size);
    done = ::write(ep0, buffer.data(), n);
  } else {
    done = ::read(ep0, buffer.data(), size);
    if (done >= 0 && firmware.which == Firmware::usbtiny) {
      emulator::usbtinyWriteRequest(firmware.usbtiny, wires, setup.bRequest, value, index, buffer.data(),
                                    static_cast<std::size_t>(done));
    } else if (done >= 0) {
      emulator::usbaspWriteRequest(firmware.usbasp, wires, setup.bRequest, value, index, buffer.data(),
                                   static_cast<std::size_t>(done));
    }
  }
  return done >= 0 || errno == EIDRM;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments a;
  if (!parse(argc, argv, a)) {
    std::cerr << "usage: at90s-emu-usbasp-gadget --ffs DIR [--firmware usbasp|usbtiny] "
                 "[--chip at90s2313|at90s1200] [--echo-1200 yes|no] [--profile 5v|3v] [--report FILE] "
                 "[--ready FILE]\n";
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = stop;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);

  const std::string ep0Path = a.ffs + "/ep0";
  const int ep0 = ::open(ep0Path.c_str(), O_RDWR);
  if (ep0 < 0) {
    std::cerr << "at90s-emu-usbasp-gadget: " << ep0Path << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  if (!writeDescriptors(ep0, a.firmware)) {
    std::cerr << "at90s-emu-usbasp-gadget: descriptors refused: " << std::strerror(errno) << "\n";
    return 1;
  }
  if (!a.ready.empty()) std::ofstream(a.ready) << "ready\n";

  emulator::EmulationState state = emulator::makeEmulationState(a.chip, a.profile);
  state.adapter = a.firmware == Firmware::usbtiny ? emulator::Adapter::usbtiny : emulator::Adapter::usbasp;
  state.options.at90s1200EchoesEnable = a.echo1200;
  emulator::ChipMemory memory = emulator::erasedMemory();
  Firmwares firmware{a.firmware, emulator::makeUsbaspState(emulator::UsbaspFirmware::v2011), {}};
  ChipWires wires(state, memory);

  int status = 0;
  while (stopping == 0) {
    std::array<usb_functionfs_event, 4> events{};
    const ssize_t n = ::read(ep0, events.data(), sizeof events);
    if (n < 0) {
      if (errno == EINTR || errno == EIDRM) continue;
      std::cerr << "at90s-emu-usbasp-gadget: ep0: " << std::strerror(errno) << "\n";
      status = 1;
      break;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof(usb_functionfs_event); ++i) {
      if (events[i].type != FUNCTIONFS_SETUP) continue;
      if (!answer(ep0, events[i].u.setup, firmware, wires)) {
        std::cerr << "at90s-emu-usbasp-gadget: ep0 answer: " << std::strerror(errno) << "\n";
      }
    }
  }
  std::string report = emulator::formatReport(emulator::makeReport(state, wires.now()));
  if (a.firmware == Firmware::usbtiny) {
    report += "usbtiny-requests: " + std::to_string(firmware.usbtiny.requests) + "\n" +
              "usbtiny-block-bytes: " + std::to_string(firmware.usbtiny.blockBytes) + "\n";
  } else {
    report += "usbasp-requests: " + std::to_string(firmware.usbasp.requests) + "\n" +
              "usbasp-enableprog: " + std::to_string(firmware.usbasp.enableProgs) + "\n";
  }
  if (a.report.empty()) {
    std::cerr << report;
  } else {
    std::ofstream(a.report) << report;
  }
  ::close(ep0);
  return status;
}
