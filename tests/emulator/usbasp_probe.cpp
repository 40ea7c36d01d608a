// SPDX-License-Identifier: MIT
// A plain usbfs program for the front's tests, run under
// at90s-emu --adapter usbasp: it opens the USBasp's node and claims its
// interface as any USB client does.
//
//   usbasp_probe hold   claims it, CONNECTs (RESET held, LED on), prints
//                       "held PID" and waits for a signal
//   usbasp_probe try    prints "free" when the claim succeeds, "busy" when
//                       another holds it
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  alarm(30);  // a probe that waits to be killed ends by itself should a test fail first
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
    unsigned char reply[4] = {};
    usbdevfs_ctrltransfer connect{};
    connect.bRequestType = 0xC0;
    connect.bRequest = 1;  // CONNECT
    connect.wLength = sizeof reply;
    connect.timeout = 1000;
    connect.data = reply;
    if (ioctl(fd, USBDEVFS_CONTROL, &connect) < 0) return 1;
    std::printf("held %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    pause();
    return 0;
  }
  std::puts("usage: usbasp_probe hold|try");
  return 2;
}
