#pragma once
// A simulated DroneCAN node that keeps parameters (node id 30): answers param.GetSet by index or
// name, param.ExecuteOpcode (save writes them to a file in the instance folder, erase removes it)
// and RestartNode (it answers, stops hearing and sending for 200 ms and comes back with the saved values, its
// uptime from 0). Its own codec, written apart from the flight code's kit.

#include <kav_devices/can_bus.h>
#include <kav_devices/sim_dronecan_node.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kav::devices
{

class SimParamNode : public SimDronecanNode
{
public:
	static constexpr uint8_t kNodeId = 30;
	static constexpr uint64_t kRestartUs = 200000;

	struct Param {
		const char *name;
		uint8_t kind;   // 1 integer, 2 real, 3 boolean (the Value union's tags)
		double value;
		double def;
		double min;     // integer and real only
		double max;
	};

	SimParamNode(uint32_t bitrate, const std::string &file);
	~SimParamNode() override;

	static SimParamNode *attach(CanBus &bus, uint32_t bitrate, const std::string &root);

	void start_node();
	void rx(const kav::chip::CanWireFrame &frame, bool rate_ok) override;
	uint32_t restarts() const { return _restarts; }

private:
	static void on_restart(void *arg);
	void request(uint8_t service, uint8_t source, uint8_t tid, const std::vector<uint8_t> &payload);
	void get_set(uint8_t source, uint8_t tid, const std::vector<uint8_t> &payload);
	void load();
	bool save() const;

	std::string _file;
	std::vector<Param> _params;
	bool _restarting{false};
	uint32_t _restarts{0};
	kav::host::ClockEvent _restart_event;
	// the request being received
	bool _receiving{false};
	uint32_t _rx_id{0};
	uint8_t _rx_tid{0};
	bool _rx_toggle{false};
	std::vector<uint8_t> _buf;
};

} // namespace kav::devices
