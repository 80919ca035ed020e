#pragma once
// Runs one long request (parameter storage, calibrations) away from the commander's loop.

#include <kav_platform_common/atomic.h>
#include <vidi/vIDI.h>

class WorkerThread
{
public:
	enum class Request {
		GyroCalibration = 0,
		MagCalibration,
		RCTrimCalibration,
		AccelCalibration,
		LevelCalibration,
		AccelCalibrationQuick,
		AirspeedCalibration,
		ESCCalibration,
		MagCalibrationQuick,
		BaroCalibration,
		ParamLoadDefault,
		ParamSaveDefault,
		ParamResetAll,
		ParamResetSensorFactory,
		ParamResetAllConfig,
	};

	WorkerThread() = default;
	~WorkerThread();

	// Ignored unless idle.
	void startTask(Request request);
	void setMagQuickData(float heading_rad, float lat, float lon);

	bool isBusy() const { return _state.load() != int(State::Idle); }
	bool hasResult() const { return _state.load() == int(State::Finished); }
	// The result of a finished request; the worker becomes idle.
	int getResultAndReset();

private:
	enum class State { Idle = 0, Running = 1, Finished = 2 };

	static int threadEntryTrampoline(int argc, char *argv[]);
	void threadEntry();

	kav::atomic<int> _state{int(State::Idle)};
	int _thread_handle{-1};
	int _ret_value{0};
	Request _request{Request::ParamSaveDefault};
	orb_advert_t _mavlink_log_pub{nullptr};
	float _heading_radians{0.f};
	float _latitude{0.f};
	float _longitude{0.f};
};
