#pragma once
// STORAGE_INFORMATION of the SD card, and COMPONENT_INFORMATION and COMPONENT_METADATA, which tell a
// ground station where the vehicle's component metadata can be fetched.

#include "stream_base.h"

#include "../mavlink_component_metadata.h"

#include <kav_os/fs.h>

class StreamStorageInformation : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamStorageInformation, "STORAGE_INFORMATION", mav::storage_information_s::MSG_ID)
	static constexpr const char *MOUNT_POINT = "/fs/microsd";
	unsigned get_size() override { return frame_size<mav::storage_information_s>(); }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamStorageInformation(mavlink); }

	// param2: the storage id, 0 for all; only storage 1 exists.
	bool request_message(float param2, float, float, float, float, float) override
	{
		if (!std::isfinite(param2) || param2 < -0.5f || param2 > 255.f) {
			return false;
		}

		_storage_id = int(lroundf(param2));
		return send();
	}

	// The message of storage 1 from the file system's answer (query_result 0) to a size query.
	static mav::storage_information_s build(int query_result, const kav_statfs_s &st, hrt_abstime now)
	{
		mav::storage_information_s msg{};
		msg.time_boot_ms = uint32_t(now / 1000);
		msg.storage_id = 1;
		const double mib = 1024.0 * 1024.0;
		const double total = double(st.f_bsize) * double(st.f_blocks);

		if (query_result == 0 && total > 0.0) {
			const uint64_t avail_blocks = st.f_bavail < st.f_blocks ? st.f_bavail : st.f_blocks;
			msg.storage_count = 1;
			msg.status = 2;   // STORAGE_STATUS_READY
			msg.total_capacity = float(total / mib);
			msg.available_capacity = float(double(st.f_bsize) * double(avail_blocks) / mib);
			msg.used_capacity = float(double(st.f_bsize) * double(st.f_blocks - avail_blocks) / mib);
		}

		return msg;
	}

private:
	int _storage_id{0};

	bool send() override
	{
		if (_storage_id > 1) {
			return false;
		}

		kav_statfs_s st{};
		const int r = kav_statfs(MOUNT_POINT, &st);
		_mavlink->send(build(r, st, hrt_absolute_time()));
		return true;
	}
};

namespace mavlink_metadata
{
// The two messages that carry the general metadata file's location and CRC.
struct ComponentInformation {
	using Msg = mav::component_information_s;
	static constexpr const char *NAME = "COMPONENT_INFORMATION";
	static void locate(Msg &m, uint32_t crc)
	{
		strncpy(m.general_metadata_uri, GENERAL_URI, sizeof(m.general_metadata_uri) - 1);
		m.general_metadata_file_crc = crc;
	}
};

struct ComponentMetadata {
	using Msg = mav::component_metadata_s;
	static constexpr const char *NAME = "COMPONENT_METADATA";
	static void locate(Msg &m, uint32_t crc)
	{
		strncpy(m.uri, GENERAL_URI, sizeof(m.uri) - 1);
		m.file_crc = crc;
	}
};
}

// Sent on request only, with the CRC of the file as it is served (0 when it cannot be read).
template<typename Kind>
class StreamMetadataLocation : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamMetadataLocation, Kind::NAME, Kind::Msg::MSG_ID)
	unsigned get_size() override { return 0; }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamMetadataLocation(mavlink); }

	bool request_message(float, float, float, float, float, float) override
	{
		typename Kind::Msg msg{};
		msg.time_boot_ms = uint32_t(hrt_absolute_time() / 1000);
		uint32_t crc = 0;

		if (mavlink_metadata::file_crc32(mavlink_metadata::GENERAL_FILE, crc) < 0) {
			crc = 0;
		}

		Kind::locate(msg, crc);
		_mavlink->send(msg);
		return true;
	}

private:
	bool send() override { return false; }
};

using StreamComponentInformation = StreamMetadataLocation<mavlink_metadata::ComponentInformation>;
using StreamComponentMetadata = StreamMetadataLocation<mavlink_metadata::ComponentMetadata>;
