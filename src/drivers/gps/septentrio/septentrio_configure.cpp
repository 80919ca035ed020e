// septentrio: the receiver's ASCII dialogue: baud detection, configuration and reset, each command
// acknowledged by "$R: " and the command.

#include "septentrio.h"

#include <kav_os/time.h>
#include <kav_platform_common/log.h>

#include <stdio.h>
#include <string.h>

namespace septentrio
{

namespace
{
constexpr int kAckTimeoutMs = 200;
// Serves both as the list of rates a user may choose and as the search order of detectBaudRate(),
// so moving an entry changes how soon it is tried.
constexpr uint32_t kBaudRates[] = {115200, 230400, 57600, 460800, 500000, 576000, 38400, 921600, 1000000, 1500000};
// The extra candidate is index 0, the chosen rate, which is tried ahead of the table.
constexpr unsigned kBaudCandidates = 1 + sizeof(kBaudRates) / sizeof(kBaudRates[0]);

const char *const kLogLevels[] = {
	"Comment+ReceiverStatus",
	"Comment+ReceiverStatus+PostProcess+Event",
	"Comment+ReceiverStatus+PostProcess+Event+Support",
	"Comment+ReceiverStatus+PostProcess+Event+Support+BBSamples",
};
const char *const kLogIntervals[] = {"sec10", "sec5", "sec2", "sec1", "msec500", "msec200", "msec100", "msec50", "msec40", "msec20"};
const char *const kSbfIntervals[] = {"msec200", "msec100", "msec50", "msec40"};
} // namespace

uint32_t SeptentrioDriver::checkedBaudRate(unsigned baud_rate)
{
	// 0 is not an error but the request to detect the rate, so it passes through without a
	// warning.
	if (baud_rate == 0) {
		return 0;
	}

	for (uint32_t rate : kBaudRates) {
		if (baud_rate == rate) {
			return rate;
		}
	}

	KAV_WARN("Septentrio: Baud rate %d is unsupported, falling back to default %lu", int(baud_rate),
		 (unsigned long)kDefaultBaudRate);
	return kDefaultBaudRate;
}

// Makes one attempt and returns, leaving _state unchanged on failure so that the next call tries
// the next rate. With 460800 chosen, successive calls try 460800, 115200, 230400 and so on through
// the table, then wrap round to 460800.
void SeptentrioDriver::detectBaudRate()
{
	const uint32_t rate = _current_baud_rate_index == 0 ? (_chosen_baud_rate != 0 ? _chosen_baud_rate : 115200) :
			      kBaudRates[_current_baud_rate_index - 1];
	// Advanced before the attempt, so that a rate the local port refuses is also passed over
	// instead of being retried for ever.
	_current_baud_rate_index = (_current_baud_rate_index + 1) % kBaudCandidates;

	if (!setBaudRate(rate)) {
		return;
	}

	// leave any command or input mode, then ask for the port
	sendMessage("SSSSSSSSSS\n");
	kav_usleep(10000);
	sendMessage("\n");

	// An echo of the command can only be read back intact when both ends run at the same rate, so
	// the acknowledgement is what proves the candidate right.
	if (sendMessageAndWaitForAck("gecm\n", kAckTimeoutMs) == 0) {
		if (!setBaudRate(rate)) {
			KAV_ERR("Setting local baud rate failed");
			return;
		}

		// A later search starts again from the chosen rate.
		_current_baud_rate_index = 0;
		_state = State::ConfiguringDevice;
	}
}

// Looks for the prompt that follows the reply rather than for the acknowledgement, because the
// prompt carries the port name. The search gives up after about one second.
int SeptentrioDriver::detectSerialPort(char *port_name)
{
	if (sendMessage("gecm\n") != 0) {
		return -1;
	}

	// the prompt, e.g. "COM1>": the four characters before a '>'
	char last[4] {};
	// This count and the last four characters outlive each read, so a prompt split over two reads
	// is still recognised.
	size_t seen = 0;
	const hrt_abstime end = hrt_absolute_time() + 1000000;

	while (hrt_absolute_time() < end) {
		uint8_t buf[64];
		const int n = pollOrRead(buf, sizeof(buf), 200);

		for (int i = 0; i < n; ++i) {
			// The test comes before the shift below, so for "COM1>" the window still holds "COM1"
			// when the '>' is seen. A '>' that does not follow a port name is shifted in like any
			// other byte.
			if (buf[i] == '>' && seen >= 4) {
				char name[5] {last[0], last[1], last[2], last[3], 0};

				// binary output may hold a '>': only a port name ends the search
				if (strstr(name, "COM") != nullptr || strstr(name, "USB") != nullptr) {
					memcpy(port_name, name, 5);
					return 0;
				}
			}

			memmove(last, last + 1, 3);
			last[3] = char(buf[i]);
			++seen;
		}

		if (n < 0) {
			break;
		}
	}

	KAV_ERR("No valid serial port detected");
	return -1;
}

// The order matters: the port name comes first, then the baud rate, so that all later commands
// travel at the final rate. The SBF stream is enabled only near the end, once the settings it
// depends on are accepted.
SeptentrioDriver::ConfigureResult SeptentrioDriver::configure()
{
	char msg[300];

	if (detectSerialPort(_receiver_port) != 0) {
		KAV_ERR("CONFIG: failed port detection");
		return ConfigureResult::FailedCompletely;
	}

	// The port name is still looked up in this mode, but no setting on the receiver is changed.
	if (!_automatic_configuration) {
		return ConfigureResult::OK;
	}

	// A baud rate is set only on the receiver's COM ports, and only if one was chosen; a USB
	// connection skips this.
	if (strstr(_receiver_port, "COM") != nullptr && _chosen_baud_rate != 0) {
		snprintf(msg, sizeof(msg), "scs,%s,baud%lu\n", _receiver_port, (unsigned long)_chosen_baud_rate);

		if (sendMessage(msg) != 0) {
			KAV_ERR("CONFIG: baud rate command write error");
			return ConfigureResult::FailedCompletely;
		}

		// The acknowledgement of the rate change is not awaited. Both ends get time to settle, the
		// local port follows, and the "gecm" exchange below confirms that they meet at the new
		// rate.
		kav_usleep(2000000);

		if (!setBaudRate(_chosen_baud_rate)) {
			KAV_ERR("CONFIG: failed local baud rate setting");
			return ConfigureResult::FailedCompletely;
		}

		if (sendMessageAndWaitForAck("gecm\n", kAckTimeoutMs) != 0) {
			KAV_ERR("CONFIG: failed remote baud rate setting");
			return ConfigureResult::FailedCompletely;
		}
	}

	// Clears what an earlier configuration left on the main stream before it is set up again
	// below.
	snprintf(msg, sizeof(msg), "sso,Stream%lu,%s,none,off\n", (unsigned long)_receiver_stream_main, _receiver_port);

	if (sendMessageAndWaitForAck(msg, kAckTimeoutMs) != 0) {
		KAV_ERR("CONFIG: failed delete output");
		return ConfigureResult::FailedCompletely;
	}

	if (_receiver_constellation_usage != 0) {
		const char *const names[] = {"GPS", "GLONASS", "GALILEO", "SBAS", "BEIDOU"};
		char list[64] {};

		for (int i = 0; i < 5; ++i) {
			// Bit i selects names[i]: a value of 5 has bits 0 and 2 set and gives "GPS+GALILEO".
			// The strncat bounds leave one byte for the terminator.
			if (_receiver_constellation_usage & (1 << i)) {
				if (list[0] != '\0') { strncat(list, "+", sizeof(list) - strlen(list) - 1); }

				strncat(list, names[i], sizeof(list) - strlen(list) - 1);
			}
		}

		snprintf(msg, sizeof(msg), "ssu,%s\n", list);

		if (sendMessageAndWaitForAck(msg, 400) != 0) {
			KAV_ERR("CONFIG: Failed to configure constellation usage");
			return ConfigureResult::FailedCompletely;
		}
	}

	ConfigureResult result = ConfigureResult::OK;

	if (_receiver_logging_frequency != ReceiverLogFrequency::Disabled) {
		// Logging to the same stream would compete with the SBF output, so navigation wins and
		// only the log is given up. Problems with logging never abort the configuration.
		if (_receiver_stream_log == _receiver_stream_main) {
			result = ConfigureResult::NoLogging;

		} else {
			// The leading "+" adds the blocks to those already on the stream; without it they
			// replace them. Default level at Hz1_0 without overwrite ends in
			// "+Comment+ReceiverStatus+PostProcess+Event+Support,sec1".
			snprintf(msg, sizeof(msg), "sso,Stream%lu,%s,%s%s,%s\n", (unsigned long)_receiver_stream_log, "DSK1",
				 _receiver_logging_overwrite ? "" : "+", kLogLevels[int(_receiver_logging_level)],
				 kLogIntervals[int(_receiver_logging_frequency) - 1]);

			if (sendMessageAndWaitForAck(msg, kAckTimeoutMs) != 0) {
				result = ConfigureResult::NoLogging;
			}
		}
	}

	snprintf(msg, sizeof(msg), "sdio,%s,Auto,%s\n", _receiver_port, "SBF");

	if (sendMessageAndWaitForAck(msg, kAckTimeoutMs) != 0) {
		return ConfigureResult::FailedCompletely;
	}

	snprintf(msg, sizeof(msg), "sto,%.3f,%.3f\n", double(_heading_offset), double(_pitch_offset));

	if (sendMessageAndWaitForAck(msg, kAckTimeoutMs) != 0) {
		return ConfigureResult::FailedCompletely;
	}

	snprintf(msg, sizeof(msg), "srd,%s,UAV\n", "high");

	if (sendMessageAndWaitForAck(msg, kAckTimeoutMs) != 0) {
		return ConfigureResult::FailedCompletely;
	}

	// EndOfPVT belongs in this list because a received PVTGeodetic stays pending until that block
	// arrives. With its "$R: " prefix the command has to fit the 160-byte buffer in readUntilAck()
	// to be compared in full.
	snprintf(msg, sizeof(msg),
		 "sso,Stream%lu,%s,PVTGeodetic+VelCovGeodetic+DOP+AttEuler+AttCovEuler+EndOfPVT+ReceiverStatus+GALAuthStatus+RFStatus+QualityInd,%s\n",
		 (unsigned long)_receiver_stream_main, _receiver_port, kSbfIntervals[int(_sbf_output_frequency)]);

	if (sendMessageAndWaitForAck(msg, kAckTimeoutMs) != 0) {
		KAV_ERR("CONFIG: Failed to configure SBF");
		return ConfigureResult::FailedCompletely;
	}

	if (_receiver_setup == ReceiverSetup::MovingBase) {
		if (_instance == Instance::Secondary) {
			// The "+" keeps the SBF output selected earlier and adds RTCM beside it on the same
			// port.
			snprintf(msg, sizeof(msg), "sdio,%s,Auto,%s\n", _receiver_port, "+RTCMv3");

			if (sendMessageAndWaitForAck(msg, kAckTimeoutMs) != 0) {
				KAV_ERR("CONFIG: Failed to configure RTCM output");
			}

		} else {
			snprintf(msg, sizeof(msg), "sga,%s\n", "MovingBase");

			// In the moving-base setup a missing acknowledgement is logged but leaves the result
			// unchanged, for either instance.
			if (sendMessageAndWaitForAck(msg, kAckTimeoutMs) != 0) {
				KAV_ERR("CONFIG: Failed to configure attitude source");
			}
		}

	} else {
		snprintf(msg, sizeof(msg), "sga,%s\n", "MultiAntenna");

		// Sent without waiting for an acknowledgement, so a receiver that rejects this attitude
		// source still counts as configured; only a failed write ends in an error.
		if (sendMessage(msg) != 0) {
			KAV_ERR("CONFIG: Failed to configure attitude source");
			return ConfigureResult::FailedCompletely;
		}
	}

	return result;
}

int SeptentrioDriver::sendMessage(const char *msg)
{
	const size_t len = strlen(msg);
	// A partial write counts as a failure, since the receiver would see a truncated command.
	return writeBytes(reinterpret_cast<const uint8_t *>(msg), len) == int(len) ? 0 : -1;
}

int SeptentrioDriver::sendMessageAndWaitForAck(const char *msg, int timeout_ms)
{
	if (sendMessage(msg) != 0) {
		return -1;
	}

	return readUntilAck(msg, timeout_ms);
}

// Matches byte by byte across reads, so SBF data mixed in with the reply does no harm. A reply
// starting "$R?" breaks the match at its third character, so a rejected command ends in the same
// time-out as silence.
int SeptentrioDriver::readUntilAck(const char *msg, int timeout_ms)
{
	// "$R: " and the command without its newline
	char expected[160];
	// A command too long for the buffer is cut here, and matching the remaining prefix then counts
	// as the acknowledgement.
	snprintf(expected, sizeof(expected), "$R: %s", msg);
	size_t expected_len = strlen(expected);

	if (expected_len > 0 && expected[expected_len - 1] == '\n') {
		expected[--expected_len] = '\0';
	}

	size_t matched = 0;
	const hrt_abstime end = hrt_absolute_time() + hrt_abstime(timeout_ms) * 1000;

	while (hrt_absolute_time() < end) {
		uint8_t buf[64];
		const int n = pollOrRead(buf, sizeof(buf), 50);

		if (n < 0) {
			KAV_ERR("SBF read error");
			return -1;
		}

		for (int i = 0; i < n; ++i) {
			// A '$' restarts the match at one instead of zero, since it may itself begin the
			// reply: in "$$R: gecm" the second one counts.
			if (buf[i] == '$') {
				matched = 1;

			} else if (matched > 0 && buf[i] == uint8_t(expected[matched])) {
				++matched;

			} else {
				matched = 0;
			}

			if (matched == expected_len) {
				return 0;
			}
		}
	}

	KAV_ERR("Response: timeout");
	return -1;
}

// Returns 0 only once the receiver has acknowledged the command, which says nothing about when it
// is running again.
int SeptentrioDriver::resetReceiver(ReceiverResetType type)
{
	const char *cmd = nullptr;

	switch (type) {
	case ReceiverResetType::Hot: cmd = "erst,soft,none\n"; break;
	case ReceiverResetType::Warm: cmd = "erst,soft,PVTData\n"; break;
	case ReceiverResetType::Cold: cmd = "erst,hard,SatData\n"; break;
	default: return -1;
	}

	// As in detectBaudRate(), the receiver is first brought out of any input mode, so that the
	// reset is read as a command.
	sendMessage("SSSSSSSSSS\n");
	kav_usleep(10000);
	return sendMessageAndWaitForAck(cmd, kAckTimeoutMs);
}

} // namespace septentrio
