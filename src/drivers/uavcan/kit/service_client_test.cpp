#include "service_client.h"

#include "param_types.h"
#include "test_can_driver.h"

#include <gtest/gtest.h>

using namespace uavcan;

namespace
{

struct Results {
	std::vector<ServiceCallResult> calls;
	std::vector<bool> ok_answers;
};

void record(const ServiceCallResult &r, void *ctx)
{
	Results *res = static_cast<Results *>(ctx);
	res->calls.push_back(r);
	RestartNodeResponse rsp{};
	res->ok_answers.push_back(r.ok && decode(r.payload, r.len, rsp) == 0 && rsp.ok);
}

// A RestartNode response (ok) from a server to node 1.
CanFrame response_from(uint8_t server, uint8_t destination = 1)
{
	TransferHeader h;
	h.kind = TransferKind::Response;
	h.priority = 30;
	h.data_type_id = dt::RestartNode;
	h.source = server;
	h.destination = destination;
	const uint8_t payload[] = {0x80};
	CanFrame f[1];
	EXPECT_EQ(encodeTransfer(h, findDataType(TransferKind::Response, dt::RestartNode)->signature, payload, 1, f, 1), 1);
	return f[0];
}

} // namespace

TEST(ServiceClient, AnswersFromTheServerOnlyAndTimesOut)
{
	uavcan_test::TestClock clock;
	uavcan_test::TestDriver driver(clock);
	Node node(driver, clock);
	node.setNodeId(1);
	ASSERT_EQ(node.start(), 0);
	ServiceClient client(node, dt::RestartNode);
	Results res;
	ASSERT_EQ(client.init(record, &res), 0);

	const uint8_t magic[] = {0x1e, 0x1b, 0x55, 0xce, 0xac};
	ASSERT_EQ(client.call(30, magic, sizeof(magic)), 0);
	EXPECT_TRUE(client.hasPendingCalls());
	EXPECT_EQ(client.call(30, magic, sizeof(magic)), -EBUSY);

	// another node's answer, and one to another node, do not end the call
	driver.ifaces[0].rx.push_back(response_from(31));
	driver.ifaces[0].rx.push_back(response_from(30, 2));
	node.spinOnce();
	EXPECT_TRUE(client.hasPendingCalls());
	EXPECT_TRUE(res.calls.empty());

	driver.ifaces[0].rx.push_back(response_from(30));
	node.spinOnce();
	ASSERT_EQ(res.calls.size(), 1u);
	EXPECT_TRUE(res.calls[0].ok);
	EXPECT_EQ(res.calls[0].server, 30);
	EXPECT_TRUE(res.ok_answers[0]);
	EXPECT_FALSE(client.hasPendingCalls());

	// unanswered: failed once the timeout has passed, not before
	ASSERT_EQ(client.call(30, magic, sizeof(magic)), 0);
	clock.mono += ServiceClient::DefaultTimeoutUsec - 1;
	client.update();
	EXPECT_TRUE(client.hasPendingCalls());
	clock.mono += 1;
	client.update();
	ASSERT_EQ(res.calls.size(), 2u);
	EXPECT_FALSE(res.calls[1].ok);
	EXPECT_FALSE(client.hasPendingCalls());

	// a late answer after the timeout is not taken for a new call's
	driver.ifaces[0].rx.push_back(response_from(30));
	node.spinOnce();
	EXPECT_EQ(res.calls.size(), 2u);
}
