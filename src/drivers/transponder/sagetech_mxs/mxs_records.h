#pragma once
// What the driver sends, from its parameters and the own GNSS fix: squawk and emitter codes, the
// operating, installation, GPS and target-request records, and what the transponder reports back
// as a traffic report.

#include "mxs_messages.h"

#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/transponder_report.h>

#include <stdint.h>

namespace mxs
{

// A squawk is four octal digits written as a decimal number (1200).
bool squawk_valid(int32_t code);
// The digits read as octal (1200 -> 640); an invalid code sends 7777.
uint16_t squawk_octal(int32_t code);

// ADSB_EMIT_TYPE 0..19 to the transponder's emitter code, and back.
uint8_t emitter_code(int32_t type);
int32_t emitter_type(uint8_t code);

// SER_MXS_BAUD index to the rate.
uint32_t baud_of_index(int32_t index);

// "off", "on", "stby", "alt" or 0..3; -1 for other text.
int parse_op_mode(const char *text);

// The operating record of the 1 Hz message; the climb rate, heading and airspeed from the fix's
// velocity when it is valid.
void operating_from_gps(Operating &op, const sensor_gps_s &gps);

// The GPS message of a fix.
void gps_record(Gps &out, const sensor_gps_s &gps);

// A state vector report into the listed (or zeroed) record of the aircraft: false when its
// address type names no ICAO aircraft.
bool report_from_state_vector(const StateVector &svr, transponder_report_s &r);
// A mode status report's callsign into the listed record.
void report_from_mode_status(const ModeStatus &msr, transponder_report_s &r);

} // namespace mxs
