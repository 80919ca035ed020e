#include "KAVRangefinder.hpp"

#include <string.h>

KAVRangefinder::KAVRangefinder(uint32_t device_id, uint8_t device_orientation)
{
	distance_sensor_s &d = _data();
	memset(&d, 0, sizeof(d));
	d.device_id = device_id;
	d.orientation = device_orientation;
}

int KAVRangefinder::update(const hrt_abstime &timestamp_sample, float distance, int8_t quality, const float *q,
			   uint8_t q_len)
{
	distance_sensor_s &d = _data();
	d.timestamp = timestamp_sample;   // the measurement time
	d.current_distance = distance;
	d.signal_quality = quality;

	// without a quality figure, out of range means invalid (a NaN distance compares false both ways)
	if (quality < 0 && (distance < d.min_distance || distance > d.max_distance)) {
		d.signal_quality = 0;
	}

	if (q != nullptr) {
		const uint8_t n = q_len > 4 ? 4 : q_len;

		for (uint8_t i = 0; i < n; i++) {
			d.q[i] = q[i];
		}
	}

	return _distance_sensor_pub.update() ? 0 : -1;
}
