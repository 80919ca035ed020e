#pragma once
// The base of the gimbal manager's inputs, with what several of them share: regions of interest from the
// navigator, the mount-command fields and the answers to commands.

#include "common.h"

#include <vidi/Publication.hpp>
#include <vidi/topics/position_setpoint_triplet.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/vehicle_roi.h>

#include <errno.h>
#include <math.h>

namespace gimbal
{

class InputBase
{
public:
	enum class UpdateResult {
		NoUpdate = 0,
		UpdatedActive = 1,
		UpdatedActiveOnce = 2,
		UpdatedNotActive = 3,
	};

	explicit InputBase(const Parameters &parameters) : _parameters(parameters) {}
	virtual ~InputBase() = default;

	virtual int initialize() = 0;
	virtual UpdateResult update(unsigned int timeout_ms, ControlData &control_data, bool already_active) = 0;
	virtual void print_status() const = 0;

protected:
	void control_data_set_lon_lat(ControlData &control_data, double lon, double lat, float altitude);

	// A new region of interest; `none_takes_control` gives the own identity control on ROI_NONE.
	UpdateResult handle_roi(const vehicle_roi_s &roi, int triplet_fd, ControlData &control_data, uint8_t &cur_roi_mode,
				bool none_takes_control);
	// A new setpoint triplet: the location follows the current setpoint while the ROI is the next waypoint.
	UpdateResult handle_triplet(int triplet_fd, ControlData &control_data, uint8_t cur_roi_mode);
	// The current setpoint as the location, with a computed pitch of -10 and the given offsets.
	void set_next_waypoint(ControlData &control_data, const position_setpoint_triplet_s &triplet,
			       const ControlData::TypeLonLat &offsets);

	// DO_MOUNT_CONTROL's mode (param7); false when the field is not a whole mode 0..4.
	static bool mount_mode(const vehicle_command_s &cmd, int &mode);
	// DO_MOUNT_CONTROL mode 2: angles in degrees; false (nothing changed) when one is not finite.
	bool set_mount_angles(const vehicle_command_s &cmd, ControlData &control_data, bool wrap_yaw);
	// DO_MOUNT_CONTROL mode 4: a location; false (nothing changed) when it is not on the globe.
	bool set_mount_location(const vehicle_command_s &cmd, ControlData &control_data);
	// DO_MOUNT_CONFIGURE: the frames of the three axes; false (nothing changed) when one is not finite.
	static bool set_mount_frames(const vehicle_command_s &cmd, ControlData &control_data);

	bool addressed_here(const vehicle_command_s &cmd) const;
	void answer(const vehicle_command_s &cmd, uint8_t result);

	const Parameters &_parameters;

private:
	vIDI::Publication<vehicle_command_ack_s> _ack_pub{ORB_ID(vehicle_command_ack)};
};

// Waits up to timeout_ms on the descriptors; the count that have news, 0 on time-out, negative on error.
int poll_topics(const int *fds, bool *updated, unsigned count, unsigned timeout_ms);
void unsubscribe_topic(int &fd);
unsigned elapsed_ms(hrt_abstime since);

} // namespace gimbal
