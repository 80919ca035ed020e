/*
 * Turns the latest messages of two receivers into one output, either a weighted blend or a single
 * receiver. The update asks for a blend first: receivers are timed out, the two messages are
 * checked for belonging together, weights come from the reported accuracies, and filtered offsets
 * keep the position from jumping when the weights change. If no blend is possible, plain selection
 * takes over and clears those offsets. The time stamps of the previous call decide what counts as
 * a new message, so they are stored last.
 */
#include "gps_blending.hpp"

#include <lib/geo/geo.h>

#include <float.h>
#include <math.h>

using matrix::Vector2f;

void GpsBlending::update(uint64_t now)
{
	_is_new_output_data_available = false;

	// True also covers the case where both receivers are fit but their messages do not pair up
	// yet. Selection and output then stay as they were and no new data is announced.
	if (!blend_gps_data(now)) {
		const sensor_gps_s &a = _gps_state[0];
		const sensor_gps_s &b = _gps_state[1];
		int choice = 0;

		// With fix 3 on both, 12 satellites against 10 pick receiver 1, while a full tie stays
		// with receiver 0.
		if ((b.fix_type > a.fix_type && b.satellites_used > 0)
		    || (b.fix_type == a.fix_type && b.satellites_used > a.satellites_used)) {
			choice = 1;
		}

		// A later blend starts from zero offsets, and the zero time stamp gives its first message
		// a step of zero, so that blend begins at the plain weighted mean.
		for (int i = 0; i < GPS_MAX_RECEIVERS_BLEND; i++) {
			_NE_pos_offset_m[i].setZero();
			_hgt_offset_m[i] = 0.0;
			_offset_time_prev_us[i] = 0;
		}

		// The configured receiver overrides the better fix while it delivers messages and has a
		// fix above 2. An instance outside the array, such as -1, means no preference.
		if (_primary_instance >= 0 && _primary_instance < GPS_MAX_RECEIVERS_BLEND && _primary_instance != choice
		    && _primary_instance_available && _gps_state[_primary_instance].fix_type > 2) {
			choice = _primary_instance;
		}

		_selected_gps = choice;
		_output_antenna_offset = _antenna_offset[choice];
		_is_new_output_data_available = _gps_updated[choice];
		_gps_updated[0] = _gps_updated[1] = false;
	}

	// Must follow the blend, which compares against the stamps of the previous call. A timed-out
	// receiver stores 0 here.
	for (int i = 0; i < GPS_MAX_RECEIVERS_BLEND; i++) {
		_time_prev_us[i] = _gps_state[i].timestamp;
	}
}

// Returns true just once per outage: the cleared stamp makes later calls return false, and the
// cleared fix type then keeps the receiver out of the blend. Testing now against the stamp first
// keeps the unsigned difference from wrapping.
bool GpsBlending::timed_out(int i, uint64_t now)
{
	sensor_gps_s &gps = _gps_state[i];

	if (gps.timestamp != 0 && now >= gps.timestamp && float(now - gps.timestamp) * 1e-6f >= GPS_TIMEOUT_S) {
		gps.fix_type = 0;
		gps.satellites_used = 0;
		gps.vel_ned_valid = false;
		gps.timestamp = 0;

		if (i == _primary_instance) {
			_primary_instance_available = false;
		}

		return true;
	}

	return false;
}

// Returns false when the caller has to select a single receiver, and true when it blended or is
// waiting for a matching message.
bool GpsBlending::blend_gps_data(uint64_t now)
{
	_np_gps_suitable_for_blending = 0;
	float dt_max = 0.f;
	float dt_min = GPS_TIMEOUT_S;

	for (int i = 0; i < GPS_MAX_RECEIVERS_BLEND; i++) {
		const sensor_gps_s &gps = _gps_state[i];
		bool check_timeout = false;

		if (gps.timestamp > _time_prev_us[i]) {
			const float raw_dt = float(gps.timestamp - _time_prev_us[i]) * 1e-6f;

			if (raw_dt > 0.f && raw_dt < GPS_TIMEOUT_S) {
				// Slow average of the message interval in seconds. Intervals of the timeout or
				// longer are left out, so an outage does not distort it.
				_gps_dt[i] = 0.9f * _gps_dt[i] + 0.1f * raw_dt;

				if (i == _primary_instance) {
					_primary_instance_available = true;
				}

			} else {
				check_timeout = gps.timestamp < now;
			}

		} else {
			check_timeout = gps.timestamp < now;
		}

		if (check_timeout && timed_out(i, now)) {
			continue;
		}

		if (_gps_state[i].fix_type > 1) {
			_np_gps_suitable_for_blending++;

			if (_gps_dt[i] > dt_max) {
				dt_max = _gps_dt[i];
				_gps_slowest_index = uint8_t(i);
			}

			if (_gps_dt[i] < dt_min) {
				dt_min = _gps_dt[i];
			}
		}
	}

	_gps_newest_index = _gps_state[1].timestamp > _gps_state[0].timestamp ? 1 : 0;
	const uint64_t newest = _gps_state[_gps_newest_index].timestamp;
	uint64_t oldest = newest;

	for (const sensor_gps_s &gps : _gps_state) {
		if (gps.timestamp != 0 && gps.timestamp < oldest) {
			oldest = gps.timestamp;
		}
	}

	if (_np_gps_suitable_for_blending < GPS_MAX_RECEIVERS_BLEND) {
		return false;
	}

	// Intervals of 0.20 s and 0.22 s count as the same rate (0.02 < 0.04). The two messages must
	// then lie less than half the shorter interval apart, here 100000 us.
	if (dt_max - dt_min < 0.2f * dt_min) {
		if (float(newest - oldest) < dt_min * 500000.f) {
			_gps_time_ref_index = _gps_newest_index;

		} else {
			return true;
		}

	} else {
		// At different rates the slower receiver sets the pace: with 0.1 s and 0.2 s a blend waits
		// for a new message of the second.
		_gps_time_ref_index = _gps_slowest_index;

		if (!(_gps_state[_gps_slowest_index].timestamp > _time_prev_us[_gps_slowest_index])) {
			return true;
		}
	}

	float spd_sum = 0.f, hpos_sum = 0.f, vpos_sum = 0.f;

	for (const sensor_gps_s &gps : _gps_state) {
		if (_blend_use_spd_acc && gps.fix_type > 2 && gps.s_variance_m_s > 0.f) {
			spd_sum += gps.s_variance_m_s * gps.s_variance_m_s;
		}

		if (_blend_use_hpos_acc && gps.fix_type > 1 && gps.eph > 0.f) {
			hpos_sum += gps.eph * gps.eph;
		}

		if (_blend_use_vpos_acc && gps.fix_type > 2 && gps.epv > 0.f) {
			vpos_sum += gps.epv * gps.epv;
		}
	}

	if (spd_sum <= 0.f && hpos_sum <= 0.f && vpos_sum <= 0.f) {
		return false;
	}

	float spd_w[GPS_MAX_RECEIVERS_BLEND] {}, hpos_w[GPS_MAX_RECEIVERS_BLEND] {}, vpos_w[GPS_MAX_RECEIVERS_BLEND] {};
	float spd_total = 0.f, hpos_total = 0.f, vpos_total = 0.f;

	for (int i = 0; i < GPS_MAX_RECEIVERS_BLEND; i++) {
		const sensor_gps_s &gps = _gps_state[i];

		if (spd_sum > 0.f && gps.fix_type > 2 && gps.s_variance_m_s >= 0.001f) {
			spd_w[i] = 1.f / (gps.s_variance_m_s * gps.s_variance_m_s);
			spd_total += spd_w[i];
		}

		if (hpos_sum > 0.f && gps.fix_type > 1 && gps.eph >= 0.001f) {
			// The common factor cancels when the weights are normalised. Accuracies of 0.5 and 1.5
			// give a sum of 2.5, raw weights 10 and 1.11, and shares of 0.9 and 0.1.
			hpos_w[i] = hpos_sum / (gps.eph * gps.eph);
			hpos_total += hpos_w[i];
		}

		if (vpos_sum > 0.f && gps.fix_type > 2 && gps.epv >= 0.001f) {
			vpos_w[i] = vpos_sum / (gps.epv * gps.epv);
			vpos_total += vpos_w[i];
		}
	}

	float weights[GPS_MAX_RECEIVERS_BLEND] {};
	int kinds = 0;

	const struct {
		float *w;
		float total;
	} sets[] {{spd_w, spd_total}, {hpos_w, hpos_total}, {vpos_w, vpos_total}};

	for (const auto &set : sets) {
		if (set.total > 0.f) {
			kinds++;

			for (int i = 0; i < GPS_MAX_RECEIVERS_BLEND; i++) {
				weights[i] += set.w[i] / set.total;
			}
		}
	}

	// Reachable although a sum was positive, since accuracies below 0.001 get no weight.
	if (kinds == 0) {
		return false;
	}

	// Each measure that took part has shares adding up to one, so after this division the weights
	// again add up to one.
	for (float &w : weights) {
		w /= float(kinds);
	}

	sensor_gps_s blended = gps_blend_states(weights);
	_output_antenna_offset.setZero();

	for (int i = 0; i < GPS_MAX_RECEIVERS_BLEND; i++) {
		if (weights[i] > 0.f) {
			_output_antenna_offset += _antenna_offset[i] * weights[i];
		}
	}

	// The offsets have to be filtered towards the raw weighted mean, before the next call moves
	// that mean in place.
	update_gps_offsets(blended);
	calc_gps_blend_output(blended, weights);
	_gps_blended_state = blended;
	_selected_gps = GPS_MAX_RECEIVERS_BLEND;
	_is_new_output_data_available = true;
	return true;
}

// Fields that are not combined below come from the receiver with the larger weight, which is also
// the origin for the position sums.
sensor_gps_s GpsBlending::gps_blend_states(const float (&weights)[GPS_MAX_RECEIVERS_BLEND]) const
{
	const int start = weights[1] > weights[0] ? 1 : 0;
	sensor_gps_s out = _gps_state[start];
	// times are summed in double: a float product loses milliseconds of a boot-time stamp
	double timestamp = 0.0, timestamp_sample = 0.0;
	float vel = 0.f, vn = 0.f, ve = 0.f, vd = 0.f;
	out.vel_ned_valid = false;

	for (int i = 0; i < GPS_MAX_RECEIVERS_BLEND; i++) {
		const sensor_gps_s &gps = _gps_state[i];

		if (!(weights[i] > 0.f)) {
			continue;
		}

		timestamp += double(gps.timestamp) * double(weights[i]);
		timestamp_sample += double(gps.timestamp_sample) * double(weights[i]);
		vel += gps.vel_m_s * weights[i];
		vn += gps.vel_n_m_s * weights[i];
		ve += gps.vel_e_m_s * weights[i];
		vd += gps.vel_d_m_s * weights[i];

		// Zero, negative or NaN counts as not reported: 0 and 1.5 give 1.5, while 0.5 and 1.5 give
		// 0.5.
		const auto smallest = [](float current, float candidate) {
			return (candidate > 0.f && (candidate < current || !(current > 0.f))) ? candidate : current;
		};
		out.eph = smallest(out.eph, gps.eph);
		out.epv = smallest(out.epv, gps.epv);
		out.s_variance_m_s = smallest(out.s_variance_m_s, gps.s_variance_m_s);
		out.hdop = smallest(out.hdop, gps.hdop);
		out.vdop = smallest(out.vdop, gps.vdop);

		if (gps.fix_type > out.fix_type) { out.fix_type = gps.fix_type; }

		if (gps.satellites_used > out.satellites_used) { out.satellites_used = gps.satellites_used; }

		out.vel_ned_valid |= gps.vel_ned_valid;
	}

	out.timestamp = uint64_t(llround(timestamp));
	out.timestamp_sample = uint64_t(llround(timestamp_sample));
	out.vel_m_s = vel;
	out.vel_n_m_s = vn;
	out.vel_e_m_s = ve;
	out.vel_d_m_s = vd;

	// position: the weighted offsets of the others from the starting receiver
	float dn = 0.f, de = 0.f;
	double dh = 0.0;

	// The origin must stay unchanged until the loop ends. With weights 0.9 and 0.1 and the lighter
	// receiver 1.6 m north, the mean lies 0.16 m north of the heavier one.
	for (int i = 0; i < GPS_MAX_RECEIVERS_BLEND; i++) {
		if (i == start || !(weights[i] > 0.f)) {
			continue;
		}

		float n = 0.f, e = 0.f;
		get_vector_to_next_waypoint(out.latitude_deg, out.longitude_deg, _gps_state[i].latitude_deg,
					    _gps_state[i].longitude_deg, n, e);
		dn += n * weights[i];
		de += e * weights[i];
		dh += double(weights[i]) * (_gps_state[i].altitude_msl_m - out.altitude_msl_m);
	}

	add_vector_to_global_position(out.latitude_deg, out.longitude_deg, dn, de, out.latitude_deg, out.longitude_deg);
	out.altitude_msl_m += dh;

	// Headings are taken from one receiver, not averaged, because an angle wraps. Without a finite
	// heading receiver 0 counts as zero, so any positive weight lets receiver 1 win.
	const float usable0 = isfinite(_gps_state[0].heading) ? weights[0] : 0.f;

	if (isfinite(_gps_state[1].heading) && weights[1] > usable0) {
		out.heading = _gps_state[1].heading;
		out.heading_offset = _gps_state[1].heading_offset;
		out.heading_accuracy = _gps_state[1].heading_accuracy;

	} else if (isfinite(_gps_state[0].heading) && weights[0] > 0.f) {
		out.heading = _gps_state[0].heading;
		out.heading_offset = _gps_state[0].heading_offset;
		out.heading_accuracy = _gps_state[0].heading_accuracy;
	}

	double utc = 0.0, utc_weight = 0.0;

	for (int i = 0; i < GPS_MAX_RECEIVERS_BLEND; i++) {
		if (_gps_state[i].time_utc_usec != 0 && weights[i] > 0.f) {
			utc += double(_gps_state[i].time_utc_usec) * double(weights[i]);
			utc_weight += double(weights[i]);
		}
	}

	// Dividing by the weight actually used keeps the time whole when one receiver reports none.
	if (utc_weight > 0.0) {
		out.time_utc_usec = uint64_t(llround(utc / utc_weight));
	}

	return out;
}

// Moves each receiver's offset towards the vector from that receiver to the blend. At a time
// constant of 10 s, a message 0.2 s after the last has a gain of 0.02; a message already stepped
// has zero gain and leaves the offset alone.
void GpsBlending::update_gps_offsets(const sensor_gps_s &blended)
{
	const float tau = fmaxf(_blending_time_constant, 1.f);

	for (int i = 0; i < GPS_MAX_RECEIVERS_BLEND; i++) {
		const sensor_gps_s &gps = _gps_state[i];
		// each message steps the filter once, also one that came in a cycle without a blend
		float dt = 0.f;

		if (gps.timestamp > _offset_time_prev_us[i]) {
			dt = _offset_time_prev_us[i] != 0 ? float(gps.timestamp - _offset_time_prev_us[i]) * 1e-6f : 0.f;
			_offset_time_prev_us[i] = gps.timestamp;
		}

		float gain = dt / tau;
		gain = gain < 0.f ? 0.f : (gain > 1.f ? 1.f : gain);

		float n = 0.f, e = 0.f;
		get_vector_to_next_waypoint(gps.latitude_deg, gps.longitude_deg, blended.latitude_deg, blended.longitude_deg, n, e);
		_NE_pos_offset_m[i] = Vector2f{n, e} * gain + _NE_pos_offset_m[i] * (1.f - gain);
		_hgt_offset_m[i] = double(gain) * (blended.altitude_msl_m - gps.altitude_msl_m) + double(1.f - gain) * _hgt_offset_m[i];
	}

	float n01 = 0.f, e01 = 0.f;
	get_vector_to_next_waypoint(_gps_state[0].latitude_deg, _gps_state[0].longitude_deg, _gps_state[1].latitude_deg,
				    _gps_state[1].longitude_deg, n01, e01);
	const double h01 = fabs(_gps_state[1].altitude_msl_m - _gps_state[0].altitude_msl_m);

	// The weighted mean lies between the receivers, so on each axis an offset larger than their
	// separation is stale and gets cut back.
	for (int i = 0; i < GPS_MAX_RECEIVERS_BLEND; i++) {
		_NE_pos_offset_m[i](0) = fminf(fmaxf(_NE_pos_offset_m[i](0), -fabsf(n01)), fabsf(n01));
		_NE_pos_offset_m[i](1) = fminf(fmaxf(_NE_pos_offset_m[i](1), -fabsf(e01)), fabsf(e01));
		_hgt_offset_m[i] = fmin(fmax(_hgt_offset_m[i], -h01), h01);
	}
}

// Replaces the raw mean by the weighted mean of the offset-corrected positions. Take receivers at
// 0 and 1.6 m north with weights 0.9 and 0.1: the offsets settle at 0.16 and -1.44. If the weights
// swap, the raw mean jumps to 1.44, but after one step of gain 0.02 both corrected positions, and
// so the output, are at 0.1856.
void GpsBlending::calc_gps_blend_output(sensor_gps_s &blended, const float (&weights)[GPS_MAX_RECEIVERS_BLEND]) const
{
	float dn = 0.f, de = 0.f;
	double dh = 0.0;

	for (int i = 0; i < GPS_MAX_RECEIVERS_BLEND; i++) {
		if (!(weights[i] > 0.f)) {
			continue;
		}

		double lat = 0.0, lon = 0.0;
		add_vector_to_global_position(_gps_state[i].latitude_deg, _gps_state[i].longitude_deg, _NE_pos_offset_m[i](0),
					      _NE_pos_offset_m[i](1), lat, lon);
		float n = 0.f, e = 0.f;
		get_vector_to_next_waypoint(blended.latitude_deg, blended.longitude_deg, lat, lon, n, e);
		dn += n * weights[i];
		de += e * weights[i];
		dh += double(weights[i]) * (_gps_state[i].altitude_msl_m + _hgt_offset_m[i] - blended.altitude_msl_m);
	}

	add_vector_to_global_position(blended.latitude_deg, blended.longitude_deg, dn, de, blended.latitude_deg,
				      blended.longitude_deg);
	blended.altitude_msl_m += dh;
}
