// mavlink status: the state of every link, or each link's stream table.

#include "mavlink_main.h"
#include "mavlink_ruzi.h"

#include <kav_platform_common/log.h>

#include <cstdio>

int Mavlink::get_status_all_instances(bool show_streams)
{
	unsigned n = 0;
	kav_mutex_lock(&_instances_mutex);

	for (Mavlink *inst : _instances) {
		if (inst == nullptr) {
			continue;
		}

		KAV_INFO_RAW("\ninstance #%u:\n", n++);

		if (show_streams) {
			inst->display_status_streams();

		} else {
			inst->display_status();
		}
	}

	kav_mutex_unlock(&_instances_mutex);
	return n == 0 ? 1 : 0;
}

void Mavlink::display_status()
{
	_receiver.enable_message_statistics();

	if (_tstatus.heartbeat_type_gcs) {
		KAV_INFO_RAW("\tGCS heartbeat valid\n");
	}

	KAV_INFO_RAW("\tmavlink chan: #%u\n", unsigned(_instance_id));

	if (_last_telemetry_publish != 0) {
		KAV_INFO_RAW("\ttype:\t\t");

		if (_radio_status_available) {
			KAV_INFO_RAW("RADIO Link\n");
			KAV_INFO_RAW("\t  rssi:\t\t%u\n", _rstatus.rssi);
			KAV_INFO_RAW("\t  remote rssi:\t%u\n", _rstatus.remote_rssi);
			KAV_INFO_RAW("\t  txbuf:\t%u\n", _rstatus.txbuf);
			KAV_INFO_RAW("\t  noise:\t%u\n", _rstatus.noise);
			KAV_INFO_RAW("\t  remote noise:\t%u\n", _rstatus.remote_noise);
			KAV_INFO_RAW("\t  rx errors:\t%u\n", _rstatus.rxerrors);
			KAV_INFO_RAW("\t  fixed:\t%u\n", _rstatus.fix);

		} else if (_tstatus.type == telemetry_status_s::LINK_TYPE_USB) {
			KAV_INFO_RAW("USB CDC\n");

		} else {
			KAV_INFO_RAW("GENERIC LINK OR RADIO\n");
		}

	} else {
		KAV_INFO_RAW("\tno radio status.\n");
	}

	KAV_INFO_RAW("\tflow control: %s\n", _flow_control_mode != FLOW_CONTROL_OFF ? "ON" : "OFF");
	KAV_INFO_RAW("\trates:\n");
	KAV_INFO_RAW("\t  tx: %.1f B/s\n", double(_tstatus.tx_rate_avg));
	KAV_INFO_RAW("\t  txerr: %.1f B/s\n", double(_tstatus.tx_error_rate_avg));
	KAV_INFO_RAW("\t  tx rate mult: %.3f\n", double(_rate_mult));
	KAV_INFO_RAW("\t  tx rate max: %i B/s\n", _datarate);
	KAV_INFO_RAW("\t  rx: %.1f B/s\n", double(_tstatus.rx_rate_avg));
	KAV_INFO_RAW("\t  rx loss: %.1f%%\n", double(_tstatus.rx_message_lost_rate * 100.f));
	_receiver.print_detailed_rx_stats();
	float ruzi_rate = 0.f, ruzi_rate_max = 0.f;

	if (MavlinkRUzi::rate_factors(_mavlink_ruzi.load(), ruzi_rate, ruzi_rate_max)) {
		KAV_INFO_RAW("\tRUzi rate: %.1f%% of max %.1f%%\n", double(ruzi_rate * 100.f), double(ruzi_rate_max * 100.f));
	}

	KAV_INFO_RAW("\tFTP enabled: %s, TX enabled: %s\n", _ftp_on ? "YES" : "NO", _transmitting_enabled ? "YES" : "NO");
	KAV_INFO_RAW("\tmode: %s\n", mode_name(_mode));

	if (_mode == MAVLINK_MODE_IRIDIUM) {
		KAV_INFO_RAW("\t    iridium tx freq: %.3f\n", double(_high_latency_freq));
	}

	KAV_INFO_RAW("\tForwarding: %s\n", _forwarding_on ? "On" : "Off");
	KAV_INFO_RAW("\tMAVLink version: %d\n", _protocol_version);
	KAV_INFO_RAW("\ttransport protocol: ");
	KAV_INFO_RAW("serial (%s @%i)\n", _device_name, _baudrate);
	const ping_statistics_s ping = ping_statistics();

	if (ping.last_ping_time != 0) {
		KAV_INFO_RAW("\tping statistics:\n");
		KAV_INFO_RAW("\t  last: %0.2f ms\n", double(ping.last_rtt));
		KAV_INFO_RAW("\t  mean: %0.2f ms\n", double(ping.mean_rtt));
		KAV_INFO_RAW("\t  max: %0.2f ms\n", double(ping.max_rtt));
		KAV_INFO_RAW("\t  min: %0.2f ms\n", double(ping.min_rtt));
		KAV_INFO_RAW("\t  dropped packets: %li\n", long(ping.dropped_packets));
	}
}

void Mavlink::display_status_streams()
{
	KAV_INFO_RAW("\t%-20s%-16s %s\n", "Name", "Rate Config (current) [Hz]", "Message Size (if active) [B]");

	for (MavlinkStream *s = _streams; s != nullptr; s = s->next) {
		const int interval = s->get_interval();
		char rate_str[32];

		if (interval < 0) {
			snprintf(rate_str, sizeof(rate_str), "unlimited");

		} else {
			const float rate = interval > 0 ? 1000000.f / float(interval) : 0.f;
			snprintf(rate_str, sizeof(rate_str), "%6.2f (%.3f)", double(rate),
				 double(s->const_rate() ? rate : rate * _rate_mult));
		}

		KAV_INFO_RAW("\t%-30s%-16s", s->get_name(), rate_str);
		const unsigned size = s->get_size();

		if (size != 0) {
			KAV_INFO_RAW(" %3u\n", size);

		} else {
			KAV_INFO_RAW("\n");
		}
	}
}
