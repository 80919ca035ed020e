// GNSS quality checks. The check logic lands with the GNSS sources; the fail status word is shared now.
#pragma once

#include <cstdint>

namespace estimator
{

class GnssChecks
{
public:
	union gps_check_fail_status_u {
		struct {
			uint16_t fix     : 1;
			uint16_t nsats   : 1;
			uint16_t pdop    : 1;
			uint16_t hacc    : 1;
			uint16_t vacc    : 1;
			uint16_t sacc    : 1;
			uint16_t hdrift  : 1;
			uint16_t vdrift  : 1;
			uint16_t hspeed  : 1;
			uint16_t vspeed  : 1;
			uint16_t spoofed : 1;
			uint16_t jammed  : 1;
		} flags;
		uint16_t value;
	};
};

} // namespace estimator
