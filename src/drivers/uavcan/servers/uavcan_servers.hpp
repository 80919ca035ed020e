#pragma once
// The bus servers of the node: dynamic node-id allocation (its table in uavcan.db on the card, an
// optional event trace), the firmware update of nodes for which an image lies in the firmware
// directory, and the file server that serves the images. All of it runs on the node's thread.

#include "basic_file_server_backend.hpp"
#include "file_storage_backend.hpp"
#include "firmware_version_checker.hpp"

#include "../kit/dynamic_node_id_server.h"
#include "../kit/file_server.h"
#include "../kit/firmware_update_trigger.h"
#include "../kit/node_info_retriever.h"

class UavcanServers
{
public:
	static constexpr const char *UAVCAN_FIRMWARE_PATH = "/fs/microsd/ufw";
	static constexpr const char *UAVCAN_ROMFS_FW_PATH = "/etc/uavcan/fw";
	static constexpr const char *UAVCAN_SD_ROOT_PATH = "/fs/microsd/";
	static constexpr const char *UAVCAN_SD_STAGING_PATH = "/fs/microsd/ufw_staging/";
	static constexpr const char *UAVCAN_NODE_DB_PATH = "/fs/microsd//uavcan.db";
	static constexpr const char *UAVCAN_LOG_FILE = "/fs/microsd//uavcan.db/trace.log";

	UavcanServers(uavcan::Node &node, uavcan::NodeInfoRetriever &node_info_retriever);

	// 0 or the failed step's negative result (logged).
	int init();
	// The update requests and the file cache's expiry; after the node's spin.
	void update();

	const uavcan::CentralizedServer &allocationServer() const { return _server_instance; }
	const uavcan::BasicFileServer &fileServer() const { return _fw_server; }
	const uavcan::FirmwareUpdateTrigger &updateTrigger() const { return _fw_upgrade_trigger; }

private:
	uavcan::Node &_node;
	uavcan::NodeInfoRetriever &_node_info_retriever;
	FileEventTracer _tracer;
	FileStorageBackend _storage_backend;
	FirmwareVersionChecker _fw_version_checker;
	uavcan::CentralizedServer _server_instance;
	BasicFileServerBackend _fileserver_backend;
	uavcan::FirmwareUpdateTrigger _fw_upgrade_trigger;
	uavcan::BasicFileServer _fw_server;
};
