// SPDX-License-Identifier: MIT
// The ppdev backend against a fake device: discovery by base address, the
// calls it makes, and the reasons it gives when a port cannot be used.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/ppdev.h>
#include <sys/file.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/adapter_wiring.h"
#include "platform/adapters/ppdev_port.h"
#include "tests/support/harness.h"

namespace {

// Files by path; the device answers the ppdev requests in the real driver's
// order and logs them. As ppdev does, the device is registered at the first
// PPCLAIM: PPEXCL before it only sets a flag, and an exclusive registration
// fails with ENXIO while another device (lp, another program) is registered.
class FakeDevice final : public platform::DeviceCalls {
 public:
  std::map<std::string, std::string> files;  // path -> content
  std::string devicePath = "/dev/parport1";
  int openError = 0;
  int flockError = 0;
  int claimError = 0;  // an error the claim gives whatever the registration
  int exclError = 0;   // a driver that refuses PPEXCL outright
  bool otherRegistered = false;
  bool portGoneAtClaim = false;  // the port is removed while it is opened
  std::uint8_t status = 0x7F;
  std::vector<std::string> log;

  int open(const char* path, int) override {
    const std::string p = path;
    if (p == devicePath) {
      log.push_back("open " + p);
      if (openError != 0) return fail(openError);
      return kDeviceFd;
    }
    if (files.count(p) != 0) {
      readPath_ = p;
      return kFileFd;
    }
    return fail(ENOENT);
  }
  long read(int fd, void* buffer, unsigned long size) override {
    if (fd != kFileFd) return fail(EBADF);
    const std::string& content = files[readPath_];
    const std::size_t n = std::min<std::size_t>(size, content.size());
    std::memcpy(buffer, content.data(), n);
    return static_cast<long>(n);
  }
  int ioctl(int fd, unsigned long request, void* argument) override {
    if (fd != kDeviceFd) return fail(EBADF);
    switch (request) {
      case PPEXCL:
        log.push_back("PPEXCL");
        if (exclError != 0) return fail(exclError);
        if (registered_) return exclusive_ ? 0 : fail(EINVAL);
        exclusive_ = true;
        return 0;
      case PPCLAIM:
        log.push_back("PPCLAIM");
        if (claimError != 0) return fail(claimError);
        if (claimed_) return fail(EINVAL);
        if (!registered_) {
          if (portGoneAtClaim) {
            files.erase("/proc/sys/dev/parport/parport1/base-addr");
            return fail(ENXIO);
          }
          if (exclusive_ && otherRegistered) return fail(ENXIO);
          registered_ = true;
        }
        claimed_ = true;
        return 0;
      case PPDATADIR:
        log.push_back("PPDATADIR " + std::to_string(*static_cast<int*>(argument)));
        return 0;
      case PPWDATA:
        log.push_back("PPWDATA " + std::to_string(*static_cast<unsigned char*>(argument)));
        return 0;
      case PPRSTATUS:
        log.push_back("PPRSTATUS");
        *static_cast<unsigned char*>(argument) = status;
        return 0;
      case PPRELEASE:
        log.push_back("PPRELEASE");
        if (!claimed_) return fail(EINVAL);
        claimed_ = false;
        return 0;
      default:
        return fail(EINVAL);
    }
  }
  int flock(int fd, int operation) override {
    if (fd != kDeviceFd) return fail(EBADF);
    log.push_back(operation == (LOCK_EX | LOCK_NB) ? "flock LOCK_EX|LOCK_NB" : "flock other");
    return flockError != 0 ? fail(flockError) : 0;
  }
  int close(int fd) override {
    if (fd == kDeviceFd) log.push_back("close");
    return 0;
  }

 private:
  static constexpr int kDeviceFd = 41;
  static constexpr int kFileFd = 42;
  static int fail(int error) {
    errno = error;
    return -1;
  }
  std::string readPath_;
  bool exclusive_ = false;
  bool registered_ = false;
  bool claimed_ = false;
};

FakeDevice twoPorts() {
  FakeDevice device;
  device.files["/proc/sys/dev/parport/parport0/base-addr"] = "632\t1656\n";  // 0x0278
  device.files["/proc/sys/dev/parport/parport1/base-addr"] = "888\t1912\n";  // 0x0378
  return device;
}

TEST(PpdevPort, FindsThePortByBaseAddressAndClaimsIt) {
  FakeDevice device = twoPorts();
  platform::PpdevPortAccess access(device);
  {
    platform::PortOpening opened = access.open(0x0378);
    ASSERT_TRUE(opened.port) << opened.failure;
    opened.port->write(0x0378, 0x24);
    opened.port->write(0x0379, 0x11);  // not the data register: ignored
    EXPECT_EQ(opened.port->read(0x0379), 0x7F);
    EXPECT_EQ(opened.port->read(0x037A), 0xFF);  // not the status register
    EXPECT_EQ(opened.port->read(0x0378), 0xFF);  // the data register is never read back
  }
  EXPECT_EQ(device.log, (std::vector<std::string>{"open /dev/parport1", "flock LOCK_EX|LOCK_NB",
                                                  "PPEXCL", "PPCLAIM", "PPDATADIR 0",
                                                  "PPWDATA 36", "PPRSTATUS", "PPRELEASE",
                                                  "close"}));
}

TEST(PpdevPort, GoesOnWithoutExclusiveAccess) {
  FakeDevice device = twoPorts();
  device.exclError = EINVAL;
  platform::PpdevPortAccess access(device);
  EXPECT_TRUE(access.open(0x0378).port);
}

// A driver without exclusive registration: with another device registered
// the plain claim is granted, and ENXIO would not be a refusal of exclusive
// use.
TEST(PpdevPort, ClaimsPlainlyWhereExclusiveUseIsRefusedOutright) {
  FakeDevice device = twoPorts();
  device.exclError = EINVAL;
  device.otherRegistered = true;
  platform::PpdevPortAccess access(device);
  EXPECT_TRUE(access.open(0x0378).port);
}

// Exclusive use is asked before the claim, as ppdev needs: after the first
// PPCLAIM the device is registered and PPEXCL is refused with EINVAL.
TEST(PpdevPort, AsksExclusiveUseBeforeTheFirstClaim) {
  FakeDevice device = twoPorts();
  device.otherRegistered = true;
  platform::PpdevPortAccess access(device);
  platform::PortOpening opened = access.open(0x0378);
  EXPECT_FALSE(opened.port);
  const auto excl = std::find(device.log.begin(), device.log.end(), "PPEXCL");
  const auto claim = std::find(device.log.begin(), device.log.end(), "PPCLAIM");
  ASSERT_NE(excl, device.log.end());
  EXPECT_LT(excl, claim);
}

TEST(PpdevPort, Pc98PortReadsItsStatusAtTwoAbove) {
  FakeDevice device;
  device.files["/proc/sys/dev/parport/parport1/base-addr"] = "64\t0\n";
  platform::PpdevPortAccess access(device);
  platform::PortOpening opened = access.open(0x0040);
  ASSERT_TRUE(opened.port);
  EXPECT_EQ(opened.port->read(0x0042), 0x7F);
  EXPECT_EQ(platform::statusAddressFor(0x0040), 0x0042);
  EXPECT_EQ(platform::statusAddressFor(0x0378), 0x0379);
}

struct RefusalCase {
  const char* name;
  std::uint16_t address;
  int openError, flockError, claimError;
  bool otherRegistered, lpRegistered, portGone;
  const char* reasonPart;
  bool deviceOpened;
};

class PpdevRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(PpdevRefusals, GiveAReasonAndLeaveNothingOpen) {
  const RefusalCase& c = GetParam();
  FakeDevice device = twoPorts();
  device.openError = c.openError;
  device.flockError = c.flockError;
  device.claimError = c.claimError;
  device.otherRegistered = c.otherRegistered || c.lpRegistered;
  device.portGoneAtClaim = c.portGone;
  if (c.lpRegistered) device.files["/sys/bus/parport/devices/lp.0"] = "";
  platform::PpdevPortAccess access(device);
  platform::PortOpening opened = access.open(c.address);
  EXPECT_FALSE(opened.port);
  EXPECT_NE(opened.failure.find(c.reasonPart), std::string::npos) << opened.failure;
  if (c.deviceOpened) {
    EXPECT_EQ(device.log.back(), "close");
  } else {
    EXPECT_TRUE(device.log.empty() || device.log.back() == "open /dev/parport1");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, PpdevRefusals,
    testing::Values(
        RefusalCase{"NoPortAtThatAddress", 0x03BC, 0, 0, 0, false, false, false,
                    "このアドレスのパラレルポートがありません", false},
        RefusalCase{"PermissionDenied", 0x0378, EACCES, 0, 0, false, false, false,
                    "/dev/parport1 のアクセス権がありません（/dev/parport1 を持つグループに入ってください）", false},
        RefusalCase{"HeldByAnotherInstance", 0x0378, 0, EWOULDBLOCK, 0, false, false, false,
                    "他のプログラムが使用中です", true},
        RefusalCase{"ClaimedByAnotherDriver", 0x0378, 0, 0, EBUSY, false, false, false,
                    "他のドライバが使用中です", true},
        RefusalCase{"NoDeviceNode", 0x0378, ENOENT, 0, 0, false, false, false,
                    "/dev/parport1 がありません（ppdev モジュールが必要です）", false},
        // The printer driver lp registers on every port it finds.
        RefusalCase{"PrinterDriverRegistered", 0x0378, 0, 0, 0, false, true, false,
                    "/dev/parport1 はプリンタドライバ lp が使用中です（sudo rmmod lp で外してください）", true},
        // A program that is not one of ours (no flock) registered on the port.
        RefusalCase{"OtherProgramRegistered", 0x0378, 0, 0, 0, true, false, false,
                    "/dev/parport1 は他のプログラムが使用中です", true},
        RefusalCase{"PortRemovedWhileOpening", 0x0378, 0, 0, 0, false, false, true,
                    "このアドレスのパラレルポートがありません", true}),
    [](const testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.name); });

// A device whose calls on the port also go, as text, into a pipe: a child
// that a signal ends tells its parent what it left on the port.
class SignalWitnessDevice final : public platform::DeviceCalls {
 public:
  SignalWitnessDevice(FakeDevice& inner, int pipeFd) : inner_(inner), pipe_(pipeFd) {}
  int open(const char* path, int flags) override { return inner_.open(path, flags); }
  long read(int fd, void* buffer, unsigned long size) override { return inner_.read(fd, buffer, size); }
  int flock(int fd, int operation) override { return inner_.flock(fd, operation); }
  int ioctl(int fd, unsigned long request, void* argument) override {
    const std::size_t before = inner_.log.size();
    const int result = inner_.ioctl(fd, request, argument);
    if (inner_.log.size() > before) tell(inner_.log.back());
    return result;
  }
  int close(int fd) override {
    const std::size_t before = inner_.log.size();
    const int result = inner_.close(fd);
    if (inner_.log.size() > before) tell(inner_.log.back());
    return result;
  }

 private:
  void tell(const std::string& text) const {
    const std::string line = text + "\n";
    EXPECT_EQ(::write(pipe_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  FakeDevice& inner_;
  int pipe_;
};

// A signal that ends the program while the chip is held writes the idle
// pattern through the same device calls, releases the port and closes it;
// the program still ends by that signal.
TEST(PpdevPortDeathTest, EndingSignalLeavesThePortIdleAndReleased) {
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EXIT(
        {
          FakeDevice device = twoPorts();
          SignalWitnessDevice witness(device, fds[1]);
          platform::PpdevPortAccess access(witness);
          platform::PortOpening opened = access.open(0x0378);
          if (opened.port) opened.port->write(0x0378, 0x10);
          std::raise(signalNumber);
        },
        testing::KilledBySignal(signalNumber), "")
        << signalNumber;
    ::close(fds[1]);
    EXPECT_EQ(testsupport::readToEnd(fds[0]), "PPEXCL\nPPCLAIM\nPPDATADIR 0\n"
                             "PPWDATA 16\n"                  // the program's write
                             "PPWDATA 36\nPPRELEASE\nclose\n")  // idle, from the signal
        << signalNumber;
    ::close(fds[0]);
  }
}

}  // namespace
