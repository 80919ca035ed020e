/*
 * Describes the co-processor's register map as constants; the one function, address(), packs a
 * page and an offset into a single number, so page 50 offset 9 becomes 0x3209. A PAGE_ constant
 * opens each group, the uint8_t names after it are offsets in that page, and the uint16_t names
 * are bits or values for a register. An offset means nothing without its page: STATUS_VSERVO and
 * SETUP_DSM are both 6.
 */
#pragma once
// The co-processor's register pages, offsets and bits as the driver uses them.

#include <stdint.h>

namespace kavio
{

// address of a register for the transport: page << 8 | offset
constexpr unsigned address(uint8_t page, uint8_t offset) { return unsigned(page) << 8 | offset; }

constexpr uint8_t PAGE_CONFIG = 0;
constexpr uint8_t CONFIG_PROTOCOL_VERSION = 0;
constexpr uint8_t CONFIG_HARDWARE_VERSION = 1;
constexpr uint8_t CONFIG_BOOTLOADER_VERSION = 2;
constexpr uint8_t CONFIG_MAX_TRANSFER = 3;
constexpr uint8_t CONFIG_CONTROL_COUNT = 4;
constexpr uint8_t CONFIG_ACTUATOR_COUNT = 5;
constexpr uint8_t CONFIG_RC_INPUT_COUNT = 6;
constexpr uint8_t CONFIG_ADC_INPUT_COUNT = 7;
// A part that reports another version, such as 4, makes start fail with a protocol mismatch, so
// this value has to change together with the co-processor's firmware.
constexpr uint16_t PROTOCOL_VERSION = 5;

constexpr uint8_t PAGE_STATUS = 1;
constexpr uint8_t STATUS_FREEMEM = 0;
constexpr uint8_t STATUS_FLAGS = 2;
constexpr uint8_t STATUS_ALARMS = 3;
constexpr uint8_t STATUS_VSERVO = 6;
constexpr uint8_t STATUS_VRSSI = 7;

constexpr uint16_t FLAG_OUTPUTS_ARMED = 1 << 0;
constexpr uint16_t FLAG_RC_OK = 1 << 1;
constexpr uint16_t FLAG_RC_PPM = 1 << 2;
constexpr uint16_t FLAG_RC_DSM = 1 << 3;
constexpr uint16_t FLAG_RC_SBUS = 1 << 4;
constexpr uint16_t FLAG_FMU_OK = 1 << 5;
constexpr uint16_t FLAG_RAW_PWM = 1 << 6;
constexpr uint16_t FLAG_ARM_SYNC = 1 << 7;
constexpr uint16_t FLAG_INIT_OK = 1 << 8;
constexpr uint16_t FLAG_FAILSAFE = 1 << 9;
// Bit 10 has no name here: the flags go from 0x0200 straight to 0x0800.
constexpr uint16_t FLAG_FMU_INITIALIZED = 1 << 11;
constexpr uint16_t FLAG_RC_ST24 = 1 << 12;
constexpr uint16_t FLAG_RC_SUMD = 1 << 13;
constexpr uint16_t FLAG_SAFETY_BUTTON_EVENT = 1 << 14;

constexpr uint16_t ALARM_RC_LOST = 1 << 0;
constexpr uint16_t ALARM_PWM_ERROR = 1 << 1;

constexpr uint8_t PAGE_SERVOS = 3;

constexpr uint8_t PAGE_RAW_RC_INPUT = 4;
constexpr uint8_t RAW_RC_COUNT = 0;
constexpr uint8_t RAW_RC_FLAGS = 1;
constexpr uint8_t RAW_RC_NRSSI = 2;
constexpr uint8_t RAW_RC_DATA = 3;           // PPM frame length
constexpr uint8_t RAW_FRAME_COUNT = 4;
constexpr uint8_t RAW_LOST_FRAME_COUNT = 5;
// The channel values follow the six registers above, so channel index 2 is read at offset 8.
constexpr uint8_t RAW_RC_BASE = 6;
constexpr uint16_t RC_FLAGS_FAILSAFE = 1 << 1;
constexpr uint16_t RC_FLAGS_FRAME_VALID = 1 << 4;

constexpr uint8_t PAGE_RAW_ADC_INPUT = 6;
constexpr uint8_t PAGE_PWM_INFO = 7;

constexpr uint8_t PAGE_SETUP = 50;
constexpr uint8_t SETUP_FEATURES = 0;
// The feature bits combine: both S.BUS outputs on read as 0x0003.
constexpr uint16_t FEATURE_SBUS1_OUT = 1 << 0;
constexpr uint16_t FEATURE_SBUS2_OUT = 1 << 1;
constexpr uint16_t FEATURE_ADC_RSSI = 1 << 2;
constexpr uint8_t SETUP_ARMING = 1;
constexpr uint16_t ARMING_IO_ARM_OK = 1 << 0;
constexpr uint16_t ARMING_FMU_ARMED = 1 << 1;
constexpr uint16_t ARMING_FMU_PREARMED = 1 << 2;
constexpr uint16_t ARMING_FAILSAFE_CUSTOM = 1 << 3;
constexpr uint16_t ARMING_LOCKDOWN = 1 << 4;
constexpr uint16_t ARMING_TERMINATION = 1 << 5;
constexpr uint16_t ARMING_TERMINATION_FAILSAFE = 1 << 6;
constexpr uint8_t SETUP_DSM = 6;
constexpr uint8_t SETUP_DEBUG = 9;
constexpr uint8_t SETUP_REBOOT_BL = 10;
constexpr uint16_t REBOOT_BL_MAGIC = 14662;
constexpr uint8_t SETUP_CRC = 11;            // and 12: low half first
constexpr uint8_t SETUP_SAFETY_ACK = 14;
constexpr uint16_t SAFETY_MAGIC = 22027;
constexpr uint8_t SETUP_SAFETY_OFF = 15;
constexpr uint8_t SETUP_SBUS_RATE = 16;
constexpr uint8_t SETUP_THERMAL = 17;
// Not a level: it is what HEATER_MODE_DISABLED writes, while the ON and OFF modes write
// THERMAL_MAX and 0.
constexpr uint16_t THERMAL_IGNORE = 65535;
constexpr uint16_t THERMAL_MAX = 10000;
constexpr uint8_t SETUP_ENABLE_FLIGHTTERMINATION = 18;
// One register for each group, group g at this offset plus g, which must stay in step with
// RATE_GROUPS.
constexpr uint8_t SETUP_PWM_RATE_GROUP0 = 19;   // to 22

constexpr uint8_t PAGE_DIRECT_PWM = 54;
// The offset is the output's index: the value of PWM_MAIN_FAIL1 lands at offset 0.
constexpr uint8_t PAGE_FAILSAFE_PWM = 55;
constexpr uint8_t PAGE_DISARMED_PWM = 109;

// DSM bind steps written to setup offset 6
constexpr uint16_t DSM_BIND_POWER_DOWN = 0;
constexpr uint16_t DSM_BIND_POWER_UP = 1;
constexpr uint16_t DSM_BIND_SET_RX_OUT = 2;
constexpr uint16_t DSM_BIND_SEND_PULSES = 3;
// The last step; the register still holds this 4 after a finished bind.
constexpr uint16_t DSM_BIND_REINIT_UART = 4;

constexpr unsigned RATE_GROUPS = 4;

} // namespace kavio
