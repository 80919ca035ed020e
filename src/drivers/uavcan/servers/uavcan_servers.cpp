// The node's bus servers (see uavcan_servers.hpp).

#include "uavcan_servers.hpp"

#include "fw_database.hpp"

#include <errno.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/param.h>
#include <string.h>

// Ties together node-id allocation, the update trigger and the file server, which share one node
// and one firmware directory. The constructor only connects the parts by reference; init() must
// succeed before update() is called. The trigger asks the version checker which image a node
// should get, and the file server then delivers it from the same two directories.
UavcanServers::UavcanServers(uavcan::Node &node, uavcan::NodeInfoRetriever &node_info_retriever) :
	_node(node),
	_node_info_retriever(node_info_retriever),
	_server_instance(node, _storage_backend, _tracer),
	_fileserver_backend(node),
	_fw_upgrade_trigger(node, _fw_version_checker),
	_fw_server(node, _fileserver_backend)
{
}

int UavcanServers::init()
{
	int ret = _fw_version_checker.init(UAVCAN_FIRMWARE_PATH, UAVCAN_ROMFS_FW_PATH);

	if (ret < 0) {
		KAV_ERR("FirmwareVersionChecker init: %d, errno: %d", ret, errno);
		return ret;
	}

	ret = _fileserver_backend.init(UAVCAN_FIRMWARE_PATH, UAVCAN_ROMFS_FW_PATH);

	if (ret >= 0) {
		ret = _fw_server.start();
	}

	if (ret < 0) {
		KAV_ERR("BasicFileServer init: %d, errno: %d", ret, errno);
		return ret;
	}

	// Must come before the tracer, whose log file lies inside the directory made here.
	ret = _storage_backend.init(UAVCAN_NODE_DB_PATH);

	if (ret < 0) {
		KAV_ERR("FileStorageBackend init: %d, errno: %d", ret, errno);
		return ret;
	}

	// Tracing is on unless the parameter exists and is 0.
	int32_t trace = 1;
	const param_t h = param_find("UAVCAN_TRACE_EN");

	if (h != PARAM_INVALID) {
		param_get(h, &trace);
	}

	if (trace != 0) {
		ret = _tracer.init(UAVCAN_LOG_FILE);

		if (ret < 0) {
			KAV_ERR("FileEventTracer init: %d, errno: %d", ret, errno);
			return ret;
		}
	}

	// this node's unique id as its GetNodeInfo gives it (the board's id, then zeros)
	uint8_t uid[16];
	memcpy(uid, _node.nodeInfo().unique_id, sizeof(uid));
	ret = _server_instance.init(uid, 30);

	if (ret < 0) {
		KAV_ERR("CentralizedServer init: %d", ret);
		return ret;
	}

	ret = _fw_upgrade_trigger.start(_node_info_retriever, "", 30);

	if (ret < 0) {
		KAV_ERR("FirmwareUpdateTrigger init: %d", ret);
		return ret;
	}

	// Stale lines go before new ones are added. The staging folder comes second, so its image wins
	// when both folders hold one for the same board.
	uavcan_fw::validateFwDatabase(UAVCAN_FIRMWARE_PATH);
	uavcan_fw::migrateFWFromRoot(UAVCAN_FIRMWARE_PATH, UAVCAN_SD_ROOT_PATH);
	uavcan_fw::migrateFWFromRoot(UAVCAN_FIRMWARE_PATH, UAVCAN_SD_STAGING_PATH);
	return 0;
}

void UavcanServers::update()
{
	_fw_upgrade_trigger.update();
	_fileserver_backend.update();
}
