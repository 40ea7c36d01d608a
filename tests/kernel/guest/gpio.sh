# SPDX-License-Identifier: MIT
# The GPIO adapter on a real gpiochip: gpio-sim, 54 lines.
