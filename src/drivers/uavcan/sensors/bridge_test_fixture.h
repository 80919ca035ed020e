#pragma once
// A node on the in-memory CAN driver for the bridge tests, and transfers from remote nodes into it.

#include <gtest/gtest.h>

#include "../kit/node.h"
#include "../kit/test_can_driver.h"

#include <bus_reset_test.h>
#include <lib/parameters/test_support/param_test_helpers.h>

class BridgeTest : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		param_control_autosave(false);
	}

	void SetUp() override
	{
		vidi_test::reset_bus();
		node.setNodeId(1);
	}

	// what the bridges published (a pairing request's tune and LED too) is not left to other suites
	void TearDown() override
	{
		param_test::reset_store();
		vidi_test::reset_bus();
	}

	// A message of the type from the source, received on the interface and dispatched.
	void send(uint16_t type, uint8_t source, const uint8_t *buf, size_t len, uint8_t iface = 0)
	{
		uavcan::TransferHeader h;
		h.data_type_id = type;
		h.source = source;
		h.transfer_id = _tid++;
		uavcan::CanFrame frames[40];
		const int n = uavcan::encodeTransfer(h, uavcan::findDataType(uavcan::TransferKind::Message, type)->signature, buf,
						     len, frames, 40);
		ASSERT_GT(n, 0);

		for (int i = 0; i < n; i++) {
			driver.ifaces[iface].rx.push_back(frames[i]);
		}

		node.spinOnce();
	}

	uavcan_test::TestClock clock;
	uavcan_test::TestDriver driver{clock};
	uavcan::Node node{driver, clock};
	uint8_t _tid{0};
};
