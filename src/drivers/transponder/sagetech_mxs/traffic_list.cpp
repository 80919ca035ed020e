/*
 * Keeps the listed aircraft packed in entries 0 to vehicle_count - 1 and decides what becomes of
 * each report. update() looks the address up with find() and, when the list is full, has
 * find_furthest() choose the entry that may be displaced. The index and distance of that entry are
 * remembered between reports, and a distance of 0 makes the next search run again. allocate() has
 * to succeed before an aircraft can be listed.
 */
#include "traffic_list.h"

#include <lib/geo/geo.h>

#include <errno.h>
#include <new>

TrafficList::~TrafficList()
{
	delete[] vehicle_list;
}

int TrafficList::allocate(int size)
{
	delete[] vehicle_list;
	vehicle_count = 0;
	furthest_vehicle_distance = 0.f;
	list_size_allocated = 0;
	vehicle_list = size > 0 ? new (std::nothrow) transponder_report_s[size] {} : nullptr;

	if (vehicle_list == nullptr) {
		return -ENOMEM;
	}

	list_size_allocated = size;
	return 0;
}

int TrafficList::find(uint32_t icao) const
{
	for (int i = 0; i < vehicle_count; i++) {
		if (vehicle_list[i].icao_address == icao) {
			return i;
		}
	}

	return -1;
}

void TrafficList::remove(int index)
{
	const int last = vehicle_count - 1;
	// The last entry fills the gap: removing 1 of 4 moves entry 3 to place 1, so an index from
	// find() does not hold across a removal.
	vehicle_list[index] = vehicle_list[last];
	vehicle_count = last;

	// the remembered furthest aircraft left, or moved into the freed place
	if (furthest_vehicle_index == index || furthest_vehicle_index == last) {
		furthest_vehicle_distance = 0.f;
	}
}

void TrafficList::find_furthest(double own_lat, double own_lon)
{
	furthest_vehicle_distance = 0.f;

	for (int i = 0; i < vehicle_count; i++) {
		if (vehicle_list[i].icao_address == _special) {
			continue;
		}

		const float d = get_distance_to_next_waypoint(own_lat, own_lon, vehicle_list[i].lat, vehicle_list[i].lon);

		if (d > furthest_vehicle_distance) {
			furthest_vehicle_distance = d;
			furthest_vehicle_index = uint16_t(i);
		}
	}
}

bool TrafficList::update(const transponder_report_s &report, double own_lat, double own_lon)
{
	const float distance = get_distance_to_next_waypoint(own_lat, own_lon, report.lat, report.lon);
	const int index = find(report.icao_address);
	const uint16_t placed = transponder_report_s::KAV_ADSB_FLAGS_VALID_COORDS
				| transponder_report_s::KAV_ADSB_FLAGS_VALID_ALTITUDE;

	if ((report.flags & placed) == 0) {
		if (index >= 0) {
			remove(index);
		}

		return false;
	}

	if (index >= 0) {
		vehicle_list[index] = report;

	} else if (vehicle_count < list_size_allocated) {
		vehicle_list[vehicle_count++] = report;

	} else if (own_lat != 0.0 || own_lon != 0.0) {
		// An own position of exactly 0, 0 counts as unknown; distances would mean nothing, so a
		// full list stays as it is.
		if (furthest_vehicle_distance <= 0.f) {
			find_furthest(own_lat, own_lon);
		}

		if (furthest_vehicle_distance > 0.f && distance < furthest_vehicle_distance) {
			vehicle_list[furthest_vehicle_index] = report;
			furthest_vehicle_distance = 0.f;
		}
	}

	return true;
}
