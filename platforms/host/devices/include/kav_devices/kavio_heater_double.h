#pragma once
// The heater output of the I/O co-processor as a test double of /dev/kavio, until the co-processor's
// device exists: the heater control (0x2E00; 1 on, 0 off, -1 disabled) switches the world's board
// heater, and every call is recorded. One at a time.

#include <cstdint>
#include <vector>

namespace kav::devices
{

class KavioHeaterDouble
{
public:
	static constexpr int kHeaterControl = 0x2E00;

	struct Call {
		uint64_t time_us;   // virtual time
		int mode;
	};

	// Registers /dev/kavio (check registered()).
	KavioHeaterDouble();
	~KavioHeaterDouble();
	KavioHeaterDouble(const KavioHeaterDouble &) = delete;
	KavioHeaterDouble &operator=(const KavioHeaterDouble &) = delete;

	bool registered() const { return _registered; }
	std::vector<Call> calls() const;
	int open_files() const;
	bool heater_on() const;
	// How long the heater was on within [from_us, to_us).
	uint64_t on_time(uint64_t from_us, uint64_t to_us) const;

private:
	bool _registered{false};
};

} // namespace kav::devices
