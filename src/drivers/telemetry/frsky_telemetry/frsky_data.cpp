/*
 * Builds the three D-type hub frames from the latest subscribed samples and parses the frames that
 * come back from the receiver. Each frame function scales its topics to 16-bit fields and appends
 * them through HubFrame, which writes into the caller's buffer and escapes reserved bytes; end()
 * closes the frame and gives the length to send. The frame functions keep nothing between calls.
 * FrskyHostParser does: it works byte by byte, so a frame may be split over several parse() calls.
 */
#include "frsky_data.h"

#include <matrix/math.hpp>
#include <telemetry_encode.h>

#include <math.h>

using telemetry::to_field;
using telemetry::to_field_rounded;

namespace
{

// Appends hub items to a frame buffer.
class HubFrame
{
public:
	explicit HubFrame(uint8_t *out) : _out(out) {}

	void item(uint8_t id, uint16_t value)
	{
		_out[_n++] = FRSKY_HUB_HEADER;
		put(id);
		put(uint8_t(value));
		put(uint8_t(value >> 8));
	}

	void item_signed(uint8_t id, int16_t value) { item(id, uint16_t(value)); }

	size_t end()
	{
		_out[_n++] = FRSKY_HUB_HEADER;
		return _n;
	}

private:
	// Escapes the two reserved bytes, so that a bare 0x5E is left as a delimiter: 0x5E goes out as
	// 0x5D 0x3E, and 0x5D as 0x5D 0x3D. A voltage of 9.4 V, sent as 94 (0x5E), needs this.
	void put(uint8_t b)
	{
		if (b == 0x5E || b == 0x5D) {
			_out[_n++] = 0x5D;
			_out[_n++] = uint8_t(b ^ 0x60);

		} else {
			_out[_n++] = b;
		}
	}

	uint8_t *_out;
	size_t _n{0};
};

// Truncates toward zero, so the sign stays: -1.25 gives -0.25.
double frac(double v)
{
	return v - trunc(v);
}

} // namespace

// 47.5 gives 47 * 100 + 0.5 * 60 = 4730. The sign is lost here, so frame 2 sends the hemisphere as
// a letter.
double frsky_format_gps(double degrees)
{
	const double a = fabs(degrees);
	const double d = trunc(a);
	return d * 100.0 + (a - d) * 60.0;
}

size_t frsky_frame1(const frsky_subscription_data_s &s, uint8_t *out)
{
	const vehicle_acceleration_s &acc = s.vehicle_acceleration.get();
	const battery_status_s &bat = s.battery_status.get();
	const sensor_gps_s &gps = s.vehicle_gps_position.get();
	const double alt = s.vehicle_air_data.get().baro_alt_meter;
	HubFrame f(out);

	f.item_signed(0x24, to_field_rounded<int16_t>(acc.xyz[0] * 1000.0));
	f.item_signed(0x25, to_field_rounded<int16_t>(acc.xyz[1] * 1000.0));
	f.item_signed(0x26, to_field_rounded<int16_t>(acc.xyz[2] * 1000.0));
	f.item_signed(0x10, to_field<int16_t>(alt));
	f.item_signed(0x21, to_field_rounded<int16_t>(frac(alt) * 100.0));
	f.item(0x39, to_field_rounded<uint16_t>(bat.voltage_v * 10.0));
	f.item(0x28, to_field_rounded<uint16_t>(bat.current_a * 10.0));
	f.item(0x02, uint16_t(get_telemetry_flight_mode(s.vehicle_status.get().nav_state)));
	f.item(0x05, uint16_t(gps.fix_type + 10u * gps.satellites_used));
	return f.end();
}

size_t frsky_frame2(const frsky_subscription_data_s &s, hrt_abstime now, uint8_t *out)
{
	const vehicle_global_position_s &gpos = s.vehicle_global_position.get();
	const vehicle_local_position_s &lpos = s.vehicle_local_position.get();
	const sensor_gps_s &gps = s.vehicle_gps_position.get();
	// The difference is unsigned, so now must not lie before the timestamp. Without a fresh
	// position the items still go out, with zeros.
	const bool fresh = gpos.timestamp != 0 && now - gpos.timestamp < 20000;
	HubFrame f(out);

	double course = 0, lat = 0, lon = 0, speed = 0, alt = 0;
	uint16_t ns = 0, ew = 0;

	if (fresh) {
		course = double(lpos.heading) * 180.0 / matrix::pi<double>;
		// The field is unsigned: -0.5 rad is -28.65 degrees and becomes 331.35.
		course = course < 0 ? course + 360.0 : course;
		lat = frsky_format_gps(gpos.lat);
		ns = gpos.lat < 0 ? 'S' : 'N';
		lon = frsky_format_gps(gpos.lon);
		ew = gpos.lon < 0 ? 'W' : 'E';
		// 5 m/s gives 2.717, sent below as 2 and 71.
		speed = sqrt(double(lpos.vx) * double(lpos.vx) + double(lpos.vy) * double(lpos.vy)) * 25.0 * 0.02173913;
		alt = gpos.alt;
	}

	f.item(0x14, to_field<uint16_t>(course));
	f.item(0x1C, to_field<uint16_t>(frac(course) * 1000.0));
	f.item(0x13, to_field<uint16_t>(lat));
	f.item(0x1B, to_field<uint16_t>(frac(lat) * 10000.0));
	f.item(0x23, ns);
	f.item(0x12, to_field<uint16_t>(lon));
	f.item(0x1A, to_field<uint16_t>(frac(lon) * 10000.0));
	f.item(0x22, ew);
	f.item(0x11, to_field<uint16_t>(speed));
	f.item(0x19, to_field<uint16_t>(frac(speed) * 100.0));
	f.item_signed(0x01, to_field<int16_t>(alt));
	f.item_signed(0x09, to_field<int16_t>(frac(alt) * 100.0));
	f.item(0x04, to_field_rounded<uint16_t>(s.battery_status.get().remaining * 100.0));

	const bool gps_fresh = gps.timestamp != 0 && now - gps.timestamp < 20000;
	f.item(0x18, gps_fresh ? uint16_t(frsky_utc(gps.time_utc_usec).second) : 0);
	return f.end();
}

size_t frsky_frame3(const frsky_subscription_data_s &s, uint8_t *out)
{
	const frsky_utc_s t = frsky_utc(s.vehicle_gps_position.get().time_utc_usec);
	HubFrame f(out);
	f.item(0x15, uint16_t(t.day));
	f.item(0x16, uint16_t(t.year - 1900));
	// Hour in the low byte, minute in the high one: 12:04 gives 0x040C.
	f.item(0x17, uint16_t(t.hour | t.minute << 8));
	f.item(0x18, uint16_t(t.second));
	return f.end();
}

bool FrskyHostParser::parse(const uint8_t *buf, int nbytes, adc_linkquality *v)
{
	bool data_ready = false;

	for (int i = 0; i < nbytes; i++) {
		const uint8_t b = buf[i];

		switch (_state) {
		case HEADER:
			if (b == 0x7E) {
				_state = TYPE;
			}

			break;

		case TYPE:
			// A repeated 0x7E stays in this state, so an end byte followed by a start byte is not
			// taken for a type.
			if (b != 0x7E) {
				_state = DATA;
				_type = b;
				_dcount = 0;
			}

			break;

		case DATA:
			// 0x7E counts as data here, so a cut frame swallows the start of the next one.
			if (_dcount < 7) {
				_data[_dcount++] = b;

			} else {
				_state = TRAILER;   // the eighth byte is skipped
			}

			break;

		case TRAILER:
			_state = HEADER;

			if (b != 0x7E) {
				_bad_frames++;

			} else {
				data_ready = true;

				if (_type == 0xFE) {
					v->ad1 = _data[0];
					v->ad2 = _data[1];
					v->linkq = _data[2];
				}
			}

			break;
		}
	}

	return data_ready;
}
