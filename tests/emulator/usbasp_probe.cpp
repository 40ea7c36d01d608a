// SPDX-License-Identifier: MIT
// A plain usbfs program for the front's tests, run under
// at90s-emu --adapter usbasp: it opens the USBasp's node and claims its
// interface as any USB client does.
//
//   usbasp_probe hold   claims it, CONNECTs (RESET held, LED on), prints
//                       "held PID" and waits for a signal
//   usbasp_probe try    prints "free" when the claim succeeds, "busy" when
//                       another holds it
//   usbasp_probe signal-in-transmit
//                       at the slowest SCK, a timer's signal comes 5 ms into
//                       a TRANSMIT of some 64 ms; prints how many ms before
//                       the call's return its handler ran ("handled 0 ms
//                       before the return" when it waited for the call)
//   usbasp_probe describe [NODE]
//                       what a libusb-0.1 client finds: the folders' listings,
//                       the node's descriptors by read() (the USBasp's node
//                       unless NODE is given), its connection and the
//                       standard requests' answers, one line each
//   usbasp_probe attribute PATH
//                       a sysfs attribute's text without its line end, or
//                       why it cannot be read
#include <dirent.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::int64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

// The firmware's requests.
constexpr unsigned char kConnect = 1, kDisconnect = 2, kTransmit = 3, kSetIspSck = 10;

volatile std::int64_t handledAt = 0;

extern "C" void noteTime(int) { handledAt = nowNs(); }

// One vendor request that reads its answer: the reply's length, or -1.
int request(int fd, unsigned char code, unsigned short value, unsigned short index) {
  unsigned char reply[4] = {};
  usbdevfs_ctrltransfer transfer{};
  transfer.bRequestType = 0xC0;
  transfer.bRequest = code;
  transfer.wValue = value;
  transfer.wIndex = index;
  transfer.wLength = sizeof reply;
  transfer.timeout = 1000;
  transfer.data = reply;
  return ioctl(fd, USBDEVFS_CONTROL, &transfer);
}

// A folder's entries, separated by spaces, or its error.
std::string listing(const char* path) {
  DIR* folder = opendir(path);
  if (folder == nullptr) return std::strerror(errno);
  std::string names;
  while (const dirent* entry = readdir(folder)) names += std::string(names.empty() ? "" : " ") + entry->d_name;
  closedir(folder);
  return names;
}

std::string hex(const unsigned char* bytes, int n) {
  std::string text;
  char two[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%s%02x", i == 0 ? "" : " ", bytes[i]);
    text += two;
  }
  return text;
}

// A standard request to the device: its reply in hex, or the error.
std::string standard(int fd, unsigned char code, unsigned short value, unsigned short index, unsigned short length) {
  unsigned char reply[255] = {};
  usbdevfs_ctrltransfer transfer{};
  transfer.bRequestType = 0x80;
  transfer.bRequest = code;
  transfer.wValue = value;
  transfer.wIndex = index;
  transfer.wLength = length;
  transfer.timeout = 1000;
  transfer.data = reply;
  const int n = ioctl(fd, USBDEVFS_CONTROL, &transfer);
  return n < 0 ? std::strerror(errno) : std::to_string(n) + (n > 0 ? ": " + hex(reply, n) : "");
}

int describe(const char* node) {
  std::printf("usbfs: %s\n", listing("/dev/bus/usb").c_str());
  std::printf("bus: %s\n", listing("/dev/bus/usb/001").c_str());
  std::printf("sysfs: %s\n", listing("/sys/bus/usb/devices").c_str());
  const int fd = open(node, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::printf("open: %s\n", std::strerror(errno));
    return 0;
  }
  // The device descriptor, then the rest in one more read, then the end.
  unsigned char bytes[64] = {};
  for (const int size : {18, 64, 64}) {
    const ssize_t n = read(fd, bytes, static_cast<size_t>(size));
    std::printf("read %d: %s\n", size, n < 0 ? std::strerror(errno) : hex(bytes, static_cast<int>(n)).c_str());
  }
  usbdevfs_connectinfo info{};
  if (ioctl(fd, USBDEVFS_CONNECTINFO, &info) == 0) {
    std::printf("connectinfo: %u %s\n", info.devnum, info.slow != 0 ? "slow" : "fast");
  }
  constexpr unsigned char kGetDescriptor = 6, kGetConfiguration = 8;
  std::printf("device: %s\n", standard(fd, kGetDescriptor, 0x0100, 0, 64).c_str());
  std::printf("configuration head: %s\n", standard(fd, kGetDescriptor, 0x0200, 0, 8).c_str());
  std::printf("configuration: %s\n", standard(fd, kGetDescriptor, 0x0200, 0, 255).c_str());
  for (unsigned short index = 0; index < 4; ++index) {
    std::printf("string %u: %s\n", index, standard(fd, kGetDescriptor, 0x0300 | index, 0x0409, 255).c_str());
  }
  std::printf("string 2 head: %s\n", standard(fd, kGetDescriptor, 0x0302, 0x0409, 2).c_str());
  std::printf("chosen configuration: %s\n", standard(fd, kGetConfiguration, 0, 0, 1).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  alarm(30);  // a probe that waits to be killed ends by itself should a test fail first
  if (command == "describe") return describe(argc > 2 ? argv[2] : "/dev/bus/usb/001/002");
  if (command == "attribute" && argc > 2) {
    const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
    char text[256] = {};
    const ssize_t n = fd < 0 ? -1 : read(fd, text, sizeof text - 1);
    if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
    std::printf("%s\n", n < 0 ? std::strerror(errno) : text);
    return 0;
  }
  const int fd = open("/dev/bus/usb/001/002", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::printf("open: %s\n", std::strerror(errno));
    return 1;
  }
  unsigned int interface = 0;
  const bool claimed = ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface) == 0;
  if (command == "try") {
    std::puts(claimed ? "free" : (errno == EBUSY ? "busy" : std::strerror(errno)));
    return 0;
  }
  if (command == "hold" && claimed) {
    if (request(fd, kConnect, 0, 0) < 0) return 1;
    std::printf("held %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    pause();
    return 0;
  }
  if (command == "signal-in-transmit" && claimed) {
    // SETISPSCK 500 Hz, CONNECT, then a Programming Enable: 32 bits of 2 ms.
    if (request(fd, kSetIspSck, 1, 0) != 1 || request(fd, kConnect, 0, 0) < 0) return 1;
    struct sigaction action {};
    action.sa_handler = noteTime;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    itimerval timer{};
    timer.it_value.tv_usec = 5000;
    setitimer(ITIMER_REAL, &timer, nullptr);
    const int n = request(fd, kTransmit, 0x53AC, 0x0000);
    const std::int64_t returned = nowNs();
    request(fd, kDisconnect, 0, 0);
    if (n != 4 || handledAt == 0) return 1;
    std::printf("handled %lld ms before the return\n", static_cast<long long>((returned - handledAt) / 1'000'000));
    return 0;
  }
  std::puts("usage: usbasp_probe hold|try|signal-in-transmit|describe");
  return 2;
}
