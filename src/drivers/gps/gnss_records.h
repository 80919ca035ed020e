#pragma once
// Records the GNSS drivers share: a receiver's RTCM output on gps_inject_data and the dump of the
// bytes to and from a receiver on gps_dump.

#include <stddef.h>
#include <stdint.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/gps_dump.h>
#include <vidi/topics/gps_inject_data.h>

namespace gnss_records
{

// Publishes an RTCM frame in records of at most 300 bytes (flags 1 when it takes several).
void publishRtcm(vIDI::PublicationMulti<gps_inject_data_s> &pub, uint32_t device_id, const uint8_t *data, size_t len);

// Adds bytes to a dump record and publishes it each time it is full; bit 7 of len marks bytes sent
// to the receiver.
void dump(vIDI::Publication<gps_dump_s> &pub, gps_dump_s &record, uint8_t instance, uint32_t device_id,
	  const uint8_t *data, size_t len, bool to_device);

} // namespace gnss_records
