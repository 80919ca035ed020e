// bsondump: printing a parameter file, and checking and repairing its length field.

#include <gtest/gtest.h>

#include "bsondump.h"

#include <lib/parameters/param.h>
#include <lib/parameters/test_support/param_test_helpers.h>

#include <string>
#include <vector>

using namespace param_test;

namespace
{

class BsonDump : public testing::Test
{
protected:
	void SetUp() override
	{
		start();
		reset_store();
	}

	int run(std::vector<std::string> args, std::string *out)
	{
		args.insert(args.begin(), "bsondump");
		std::vector<char *> argv;

		for (auto &a : args) {
			argv.push_back(a.data());
		}

		argv.push_back(nullptr);
		int result = 0;
		*out = capture([&] { result = bsondump_main(int(args.size()), argv.data()); });
		return result;
	}

	static constexpr const char *kFile = "/fs/microsd/params.bson";
	Storage _storage;
};

TEST_F(BsonDump, PrintsEveryElement)
{
	set_int("SYS_AUTOSTART", 4001);
	set_float("MPC_XY_CRUISE", 7.5f);
	ASSERT_EQ(param_export(kFile, nullptr), 0);
	std::string out;
	EXPECT_EQ(run({kFile}, &out), 0);
	EXPECT_EQ(out, "[bsondump] reading from /fs/microsd/params.bson\n"
		  "BSON document size 47\n"
		  "BSON_DOUBLE: MPC_XY_CRUISE = 7.500000\n"
		  "BSON_INT32:  SYS_AUTOSTART = 4001\n"
		  "BSON_EOO\n"
		  "BSON decoded 47 bytes (double:1, string:0, bin:0, bool:0, int32:1, int64:0)\n");
}

TEST_F(BsonDump, FailuresAndUsage)
{
	std::string out;
	EXPECT_EQ(run({"/fs/microsd/missing.bson"}, &out), 1);
	EXPECT_EQ(out, "ERROR [bsondump] open '/fs/microsd/missing.bson' failed (2)\n");
	EXPECT_EQ(run({}, &out), -1);
	EXPECT_EQ(out.rfind("ERROR [bsondump] Invalid number of arguments.\n", 0), 0u) << out;
	EXPECT_EQ(run({"docsize"}, &out), -1);
	EXPECT_EQ(out.rfind("ERROR [bsondump] Usage: bsondump docsize <file>\n", 0), 0u) << out;

	write_file(kFile, std::vector<uint8_t>(32, 0xFF));
	EXPECT_EQ(run({kFile}, &out), -1);
	EXPECT_NE(out.find("WARN  [bsondump] no data\n"), std::string::npos) << out;
	EXPECT_EQ(run({"docsize", kFile}, &out), -1);   // nothing to repair in erased storage
	EXPECT_EQ(read_file(kFile), std::vector<uint8_t>(32, 0xFF));
}

TEST_F(BsonDump, DocsizeRepairsAZeroLength)
{
	set_int("SYS_AUTOSTART", 4001);
	ASSERT_EQ(param_export(kFile, nullptr), 0);
	std::vector<uint8_t> doc = read_file(kFile);
	ASSERT_EQ(doc.size(), 24u);
	std::string out;
	EXPECT_EQ(run({"docsize", kFile}, &out), 0);
	EXPECT_EQ(out, "INFO  [bsondump] DECODED_SIZE:24 SAVED_SIZE:24\n");

	doc[0] = 0;
	write_file(kFile, doc);
	EXPECT_EQ(run({"docsize", kFile}, &out), 1);
	EXPECT_EQ(out, "INFO  [bsondump] DECODED_SIZE:24 SAVED_SIZE:0\n"
		  "WARN  [bsondump] Mismatch in BSON sizes and saved size is zero. Setting document size to decoded size.\n");
	EXPECT_EQ(read_file(kFile)[0], 24);
	EXPECT_EQ(run({"docsize", kFile}, &out), 0);
	EXPECT_EQ(import_file(kFile), 0);
	EXPECT_EQ(get_int("SYS_AUTOSTART"), 4001);
}

} // namespace
