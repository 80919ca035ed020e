#pragma once
// The aircraft the transponder reports, at most a fixed number: a report of a listed aircraft
// replaces its entry, a new one is appended while there is room, and with the list full it takes
// the place of the furthest aircraft if it is nearer (never of the one always tracked).

#include <vidi/topics/transponder_report.h>

#include <stdint.h>

class TrafficList
{
public:
	TrafficList() = default;
	~TrafficList();
	TrafficList(const TrafficList &) = delete;
	TrafficList &operator=(const TrafficList &) = delete;

	// Room for size aircraft; 0 or -ENOMEM.
	int allocate(int size);
	void set_special(uint32_t icao) { _special = icao; }

	// The index of a listed aircraft, -1 when not listed.
	int find(uint32_t icao) const;
	const transponder_report_s &at(int index) const { return vehicle_list[index]; }
	int count() const { return vehicle_count; }
	int size() const { return list_size_allocated; }

	// The traffic update of a report, seen from the own position: false when the report carries
	// neither position nor altitude (the aircraft leaves the list) and nothing is to be published.
	bool update(const transponder_report_s &report, double own_lat, double own_lon);

private:
	void remove(int index);
	void find_furthest(double own_lat, double own_lon);

	transponder_report_s *vehicle_list{nullptr};
	int list_size_allocated{0};
	int vehicle_count{0};
	uint16_t furthest_vehicle_index{0};
	float furthest_vehicle_distance{0.f};   // m; 0: none known
	uint32_t _special{0};
};
