// SPDX-License-Identifier: MIT
/* Runs a light pattern on port B of an AT90S2313 (4 MHz crystal). The
 * pattern lives in the EEPROM, one byte a step, each step shown on PB0-PB7
 * for about 250 ms; writing other bytes into the EEPROM changes the pattern
 * without reprogramming the flash. */
#include <avr/eeprom.h>
#include <avr/io.h>
#include <stdint.h>

#define F_CPU 4000000UL
#include <util/delay.h>

/* The EEPROM contents: a light running up and down, then all on and off. */
static const uint8_t pattern[] EEMEM = {
    0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80,
    0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00,
    0xFF, 0x00, 0xFF, 0x00, 0x81, 0x42, 0x24, 0x18,
    0x24, 0x42, 0x81, 0x00, 0x55, 0xAA, 0x55, 0xAA,
};

static void wait250ms(void) {
  for (uint8_t i = 0; i < 25; ++i) _delay_ms(10);
}

int main(void) {
  DDRB = 0xFF;
  for (;;) {
    for (uint8_t step = 0; step < sizeof pattern; ++step) {
      PORTB = eeprom_read_byte(&pattern[step]);
      wait250ms();
    }
  }
}
