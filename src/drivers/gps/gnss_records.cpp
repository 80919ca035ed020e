/*
 * Cuts byte runs of any length into fixed-size topic records: publishRtcm sends what it is given
 * at once, while dump collects bytes in the caller's record until it is full.
 */
#include "gnss_records.h"

#include <drivers/drv_hrt.h>
#include <string.h>

namespace gnss_records
{

void publishRtcm(vIDI::PublicationMulti<gps_inject_data_s> &pub, uint32_t device_id, const uint8_t *data, size_t len)
{
	gps_inject_data_s record{};
	constexpr size_t kRecord = sizeof(record.data);
	record.timestamp = hrt_absolute_time();
	record.device_id = device_id;
	record.flags = len > kRecord ? 1 : 0;

	// A 700-byte frame goes out as 300, 300 and 100 bytes, each with flags 1; an empty one
	// publishes nothing.
	for (size_t offset = 0; offset < len;) {
		const size_t n = len - offset < kRecord ? len - offset : kRecord;
		memcpy(record.data, data + offset, n);
		record.len = uint16_t(n);
		pub.publish(record);
		offset += n;
	}
}

void dump(vIDI::Publication<gps_dump_s> &pub, gps_dump_s &record, uint8_t instance, uint32_t device_id,
	  const uint8_t *data, size_t len, bool to_device)
{
	constexpr size_t kRecord = sizeof(record.data);
	record.instance = instance;
	record.device_id = device_id;

	while (len > 0) {
		// A part-filled record stays with the caller until later calls fill it, so each direction
		// needs its own.
		const size_t used = record.len & 0x7F;
		const size_t n = len < kRecord - used ? len : kRecord - used;
		memcpy(record.data + used, data, n);
		record.len = uint8_t(used + n);
		data += n;
		len -= n;

		if (record.len == kRecord) {
			if (to_device) {
				record.len |= 0x80;
			}

			record.timestamp = hrt_absolute_time();
			pub.publish(record);
			record.len = 0;
		}
	}
}

} // namespace gnss_records
