// libFuzzer target of the MXS frame parser and decoders: any byte stream, with the line falling quiet
// between reads of a size set by the first byte; every frame passed on is whole and checked, and every
// decoded report stays within its layout's ranges.

#include "mxs_messages.h"
#include "mxs_parser.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>

namespace
{
void check(bool ok)
{
	if (!ok) { __builtin_trap(); }
}

void decode(const uint8_t *f, size_t n)
{
	check(n == size_t(f[3]) + 5 && mxs::checksum(f, n - 1) == f[n - 1]);
	mxs::Ack ack;
	mxs::Installation install;
	mxs::FlightId id;
	mxs::StateVector svr;
	mxs::ModeStatus msr;
	mxs::decode_ack(f, n, ack);
	mxs::decode_installation(f, n, install);
	mxs::decode_flight_id(f, n, id);

	if (mxs::decode_state_vector(f, n, svr)) {
		check(fabs(svr.lat) <= 180.0 && fabs(svr.lon) <= 180.0);
		check(svr.heading >= 0.0 && svr.heading < 360.0);
		check(svr.surface_speed >= 0.0 && svr.surface_speed <= 176.0);
	}

	if (mxs::decode_mode_status(f, n, msr)) {
		check(msr.callsign[8] == '\0');
	}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	mxs::FrameParser parser;
	const size_t chunk = size > 0 ? data[0] % 64 + 1 : 1;

	for (size_t i = 1; i < size; i += chunk) {
		for (size_t k = i; k < size && k < i + chunk; k++) {
			parser.feed(data[k], decode);
		}

		parser.expire(decode);
	}

	return 0;
}
