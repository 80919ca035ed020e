// The parameter file: format, libbson interoperability, import, load, save with backup, bad input
// and import migrations.

#include <gtest/gtest.h>

#include "bson/test_support/libbson_peer.h"
#include "param_internal.h"
#include "test_support/param_test_helpers.h"

#include <kav_os/fs.h>
#include <lib/parameters/param.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

using namespace param_test;

namespace
{

// A hand-built BSON document.
class Doc
{
public:
	// An element is a type byte, the name with its NUL, then the value. Each builder returns the
	// document itself, so calls chain and elements stand in call order. Comparisons with exported
	// files depend on that order.
	Doc &int32(const char *name, int32_t v)
	{
		element(0x10, name);
		le(uint32_t(v), 4);
		return *this;
	}

	Doc &dbl(const char *name, double v)
	{
		element(0x01, name);
		uint64_t bits;
		// The bit pattern is copied into an integer because le shifts its argument out byte by
		// byte.
		memcpy(&bits, &v, 8);
		le(bits, 8);
		return *this;
	}

	// Adds the bytes as they are, so the caller supplies type, name and value. This serves element
	// types the other builders do not offer, such as strings and nested documents.
	Doc &raw(std::vector<uint8_t> bytes)
	{
		_body.insert(_body.end(), bytes.begin(), bytes.end());
		return *this;
	}

	// The whole document, with the length field (or the given one).
	std::vector<uint8_t> bytes(int64_t length = -1) const
	{
		std::vector<uint8_t> out;
		// The computed length covers the body, the 4 bytes of this field and the closing zero: one
		// int32 named SYS_AUTOSTART gives 19 + 5 = 24. A given length replaces only the field and
		// leaves the content alone, which makes a document with a wrong size. Zero counts as
		// given; a negative value asks for the computed length.
		const uint32_t n = length < 0 ? uint32_t(_body.size() + 5) : uint32_t(length);

		for (int i = 0; i < 4; i++) {
			out.push_back(uint8_t(n >> (8 * i)));
		}

		out.insert(out.end(), _body.begin(), _body.end());
		out.push_back(0);
		return out;
	}

private:
	void element(uint8_t type, const char *name)
	{
		_body.push_back(type);
		// The + 1 copies the NUL that ends the name in the file.
		_body.insert(_body.end(), name, name + strlen(name) + 1);
	}

	void le(uint64_t v, int n)
	{
		// Lowest byte first, whatever the host's byte order: 4001 is 0x0FA1 and becomes A1 0F 00
		// 00.
		for (int i = 0; i < n; i++) {
			_body.push_back(uint8_t(v >> (8 * i)));
		}
	}

	std::vector<uint8_t> _body;
};

// Fixture for tests that move values between the parameter store and files. GoogleTest builds a
// new fixture object for each test, so _storage is created before SetUp and destroyed when the
// test ends.
class ParamFile : public testing::Test
{
protected:
	void SetUp() override
	{
		start();
		reset_store();
	}

	// Writes data into a fresh file on the SD card and imports it.
	int import_bytes(const std::vector<uint8_t> &data, std::string *out = nullptr)
	{
		// Removing the previous file first means that no tail of a longer document can stay behind
		// a shorter one.
		kav_unlink(kScratch);
		write_file(kScratch, data);
		int result = 0;
		// capture returns the log text, so the import's result leaves the lambda through the
		// reference to result.
		const std::string text = capture([&] { result = import_file(kScratch); });

		if (out != nullptr) {
			*out = text;
		}

		return result;
	}

	// Saves to the selected default and backup files and returns the result of the save; the log
	// text is handed over only if the caller asks for it.
	int save(std::string *out = nullptr)
	{
		int result = 0;
		const std::string text = capture([&] { result = param_save_default(true); });

		if (out != nullptr) {
			*out = text;
		}

		return result;
	}

	static constexpr const char *kScratch = "/fs/microsd/scratch.bson";
	Storage _storage;
};

// Cuts a file down to its BSON document, using the length in the first four bytes. The FRAM file
// has a fixed size, so a 24-byte document there is followed by bytes that do not belong to it. A
// file too short to hold a length comes back unchanged.
std::vector<uint8_t> document_of(const std::vector<uint8_t> &file)
{
	if (file.size() < 4) {
		return file;
	}

	const uint32_t n = uint32_t(file[0]) | uint32_t(file[1]) << 8 | uint32_t(file[2]) << 16 | uint32_t(file[3]) << 24;
	// The minimum keeps the range inside the file when the length field claims more bytes than
	// there are.
	return std::vector<uint8_t>(file.begin(), file.begin() + std::min<size_t>(n, file.size()));
}

TEST_F(ParamFile, DefaultsOnlyGiveAFiveByteDocument)
{
	// With no user values the document is just its length field and the closing zero: 05 00 00 00
	// 00.
	ASSERT_EQ(param_export(kScratch, nullptr), 0);
	EXPECT_EQ(read_file(kScratch), Doc().bytes());
}

TEST_F(ParamFile, SingleIntegerLayout)
{
	set_int("SYS_AUTOSTART", 4001);
	ASSERT_EQ(param_export(kScratch, nullptr), 0);
	const std::vector<uint8_t> file = read_file(kScratch);
	// 4 bytes of length, 1 of type, 14 for the 13-character name and its NUL, 4 of value and 1
	// closing zero make 24.
	ASSERT_EQ(file.size(), 24u);
	EXPECT_EQ(file, Doc().int32("SYS_AUTOSTART", 4001).bytes());
}

TEST_F(ParamFile, SavedFileIsBsonForLibbson)
{
	// The values are set in mixed order, while the export is expected sorted by name. The floats
	// 7.25, -0.125 and 30.5 are exact in binary, so they survive the widening to double and can be
	// compared for equality below.
	set_int("SYS_AUTOSTART", 4001);
	set_float("MPC_XY_CRUISE", 7.25f);
	set_float("CAL_MAG0_XOFF", -0.125f);
	set_int("ADC_ADS1115_EN", 1);
	set_float("WV_YRATE_MAX", get_float("WV_YRATE_MAX"));   // equal to its default: not written
	const float rt = 60.f;
	param_set_default_value(handle("RTL_RETURN_ALT"), &rt);
	set_float("RTL_RETURN_ALT", 60.f);   // equals the runtime default: not written
	set_float("TRIG_DISTANCE", 30.5f);
	param_set_default_file(Storage::kFram);
	ASSERT_EQ(save(), 0);

	std::vector<PeerElement> elements;
	// The independent decoder gets the document without the rest of the FRAM file.
	ASSERT_TRUE(peer_decode(document_of(read_file(Storage::kFram)), &elements));
	// This has to stop the test on a mismatch, because the loop below uses the element count to
	// index the five expected entries.
	ASSERT_EQ(elements.size(), 5u);
	const struct {
		const char *name;
		bool is_double;
		double value;
	} expected[] = {
		{"ADC_ADS1115_EN", false, 1}, {"CAL_MAG0_XOFF", true, -0.125}, {"MPC_XY_CRUISE", true, 7.25},
		{"SYS_AUTOSTART", false, 4001}, {"TRIG_DISTANCE", true, 30.5},
	};

	for (size_t i = 0; i < elements.size(); i++) {
		EXPECT_EQ(elements[i].name, expected[i].name);
		EXPECT_EQ(elements[i].is_double, expected[i].is_double) << expected[i].name;
		EXPECT_EQ(expected[i].is_double ? elements[i].d : double(elements[i].i32), expected[i].value);
	}

	// The FRAM file keeps its size.
	EXPECT_EQ(read_host_file(_storage.host_fram()).size(), Storage::kFramSize);
}

// A user value is written when it differs from the airframe's runtime default, whatever the compiled
// default is.
TEST_F(ParamFile, ExportComparesWithTheRuntimeDefault)
{
	// The first case below relies on 5 and 101 being the compiled defaults, so a changed default
	// shows up here and not as a puzzling file difference.
	ASSERT_EQ(get_float("MPC_XY_CRUISE"), 5.f);
	ASSERT_EQ(get_int("MAV_0_CONFIG"), 101);
	const float cruise_default = 7.f;
	const int32_t mav_default = 102;
	ASSERT_EQ(param_set_default_value(handle("MPC_XY_CRUISE"), &cruise_default), 0);
	ASSERT_EQ(param_set_default_value(handle("MAV_0_CONFIG"), &mav_default), 0);

	const struct {
		float cruise;
		int32_t mav;
		std::vector<uint8_t> file;
	} cases[] = {
		{5.f, 101, Doc().int32("MAV_0_CONFIG", 101).dbl("MPC_XY_CRUISE", 5.0).bytes()},   // the compiled defaults
		{7.f, 102, Doc().bytes()},                                                        // the runtime defaults
		{6.f, 103, Doc().int32("MAV_0_CONFIG", 103).dbl("MPC_XY_CRUISE", 6.0).bytes()},
	};

	// The runtime defaults stay at 7 and 102 throughout. Setting 5 and 101 therefore writes both
	// values although they equal the compiled defaults, and setting 7 and 102 leaves an empty
	// document.
	for (const auto &c : cases) {
		set_float("MPC_XY_CRUISE", c.cruise);
		set_int("MAV_0_CONFIG", c.mav);
		kav_unlink(kScratch);
		ASSERT_EQ(param_export(kScratch, nullptr), 0);
		EXPECT_EQ(read_file(kScratch), c.file) << c.cruise << " " << c.mav;
	}
}

TEST_F(ParamFile, ImportsALibbsonDocumentAndMerges)
{
	set_int("MAV_0_CONFIG", 102);   // not in the file: stays
	const std::vector<uint8_t> doc = peer_encode({{"SYS_AUTOSTART", false, 4001, 0}, {"MPC_XY_CRUISE", true, 0, 3.5},
		{"NOT_A_PARAM", false, 1, 0}, {"CAL_ACC0_ID", false, 1310988, 0}});
	std::string out;
	// An unknown name is not a failure: the import warns, goes on to CAL_ACC0_ID behind it and
	// still returns 0.
	EXPECT_EQ(import_bytes(doc, &out), 0);
	EXPECT_EQ(get_int("SYS_AUTOSTART"), 4001);
	EXPECT_FLOAT_EQ(get_float("MPC_XY_CRUISE"), 3.5f);
	EXPECT_EQ(get_int("CAL_ACC0_ID"), 1310988);
	EXPECT_EQ(get_int("MAV_0_CONFIG"), 102);
	EXPECT_NE(out.find("WARN  [parameters] ignoring unrecognised parameter 'NOT_A_PARAM'"), std::string::npos) << out;
	// The counts cover decoded elements, not imported ones: the three INT32 include the ignored
	// NOT_A_PARAM.
	EXPECT_NE(out.find("INFO  [parameters] BSON document size " + std::to_string(doc.size()) + " bytes, decoded "
			   + std::to_string(doc.size()) + " bytes (INT32:3, FLOAT:1)"), std::string::npos) << out;

	// Imported values are saved values: not unsaved, not marked used.
	EXPECT_FALSE(param_value_unsaved(handle("SYS_AUTOSTART")));
	EXPECT_FALSE(param_used(handle("CAL_ACC0_ID")));
}

TEST_F(ParamFile, WrongElementTypesAreSkipped)
{
	// a string element: type 0x02, the name, then length 3 and "ab"
	const char name[] = "SYS_HAS_MAG";
	const uint8_t value[] = {3, 0, 0, 0, 'a', 'b', 0};
	// sizeof(name) includes the NUL, so the element takes 1 + 12 + 7 = 20 bytes.
	std::vector<uint8_t> string_element(1 + sizeof(name) + sizeof(value));
	string_element[0] = 0x02;
	memcpy(&string_element[1], name, sizeof(name));
	memcpy(&string_element[1 + sizeof(name)], value, sizeof(value));
	// The valid MAV_0_CONFIG comes last, so its value arrives only if decoding continues past all
	// three unusable elements.
	const std::vector<uint8_t> doc = Doc().dbl("SYS_AUTOSTART", 4001).int32("MPC_XY_CRUISE", 3).raw(string_element)
					 .int32("MAV_0_CONFIG", 102).bytes();
	std::string out;
	EXPECT_EQ(import_bytes(doc, &out), 0);
	EXPECT_NE(out.find("WARN  [parameters] unexpected type for SYS_AUTOSTART"), std::string::npos) << out;
	EXPECT_NE(out.find("WARN  [parameters] unexpected type for MPC_XY_CRUISE"), std::string::npos) << out;
	EXPECT_NE(out.find("ERROR [parameters] import: unrecognised node type for 'SYS_HAS_MAG'"), std::string::npos) << out;
	// A mismatched type is not converted: the double 4001 does not become an integer and the int32
	// 3 does not become a float, so both parameters keep their defaults.
	EXPECT_EQ(get_int("SYS_AUTOSTART"), 0);
	EXPECT_FLOAT_EQ(get_float("MPC_XY_CRUISE"), 5.f);
	EXPECT_EQ(get_int("MAV_0_CONFIG"), 102);
}

// The checked import counts what it could not import, so that a damaged file is told from a good one.
TEST_F(ParamFile, CheckedImportCountsSkippedElements)
{
	// A result of 0 or more is the number of skipped elements, and -1 means that the document
	// itself could not be decoded. A name that a migration handles is not counted, while an
	// unknown name or a wrong type is.
	const struct {
		const char *what;
		std::vector<uint8_t> data;
		int result;
	} cases[] = {
		{"clean", Doc().int32("SYS_AUTOSTART", 4001).dbl("MPC_XY_CRUISE", 6.0).bytes(), 0},
		{"migrated name", Doc().int32("FW_ARSP_MODE", 0).bytes(), 0},
		{"damaged names", Doc().int32("SYS_AUTOSTAR\x01", 4001).dbl("MPC_XY_CRUISE", 6.0).dbl("MPC_XY_CRU\x7fSE", 1.0)
		 .bytes(), 2},
		{"wrong type", Doc().dbl("SYS_AUTOSTART", 4001).bytes(), 1},
		{"broken", Doc().int32("SYS_AUTOSTART", 4001).bytes(0), -1},
	};

	for (const auto &c : cases) {
		kav_unlink(kScratch);
		write_file(kScratch, c.data);
		int result = 0;
		capture([&] {
			const int fd = kav_open(kScratch, KAV_O_RDONLY);
			result = param_import_checked(fd);
			kav_close(fd);
		});
		EXPECT_EQ(result, c.result) << c.what;
	}

	// The store is not reset between the cases. The 6 shows that the 1.0 under the damaged name
	// did not reach MPC_XY_CRUISE and that the later cases left the value alone.
	EXPECT_FLOAT_EQ(get_float("MPC_XY_CRUISE"), 6.f);
	EXPECT_EQ(param_import_checked(-1), -1);
}

// A save says which values of the old backup it drops because the store holds none for them.
TEST_F(ParamFile, SaveNamesBackupValuesTheStoreLacks)
{
	// One backup value the store also holds, one it lacks and one that belongs to no parameter;
	// only the second is worth a warning.
	write_file(Storage::kBackup, Doc().int32("SYS_AUTOSTART", 4001).dbl("MPC_XY_CRUISE", 6.0).int32("NOT_A_PARAM", 1)
		   .bytes());
	set_int("SYS_AUTOSTART", 4001);
	param_set_default_file(Storage::kFram);
	param_set_backup_file(Storage::kBackup);
	std::string out;
	ASSERT_EQ(save(&out), 0);
	EXPECT_NE(out.find("WARN  [parameters] backup /fs/microsd/parameters_backup.bson: value of MPC_XY_CRUISE not in the "
			   "store, overwritten\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("SYS_AUTOSTART"), std::string::npos) << out;
	EXPECT_EQ(out.find("NOT_A_PARAM"), std::string::npos) << out;

	// The backup now matches the store: the next save has nothing to say.
	set_int("SYS_AUTOSTART", 4002);
	// The backup still says 4001 where the store now has 4002. A value that merely differs draws
	// no warning, since the store does hold one for that parameter.
	ASSERT_EQ(save(&out), 0);
	EXPECT_EQ(out.find("WARN"), std::string::npos) << out;
	param_set_backup_file(nullptr);
	param_set_default_file(nullptr);
}

// The standard fixes the output of mt19937 for a seed, so a given seed yields the same bytes on
// every run and a failure can be repeated.
std::vector<uint8_t> random_bytes(size_t n, unsigned seed)
{
	std::mt19937 rng(seed);
	std::vector<uint8_t> v(n);

	for (auto &b : v) {
		b = uint8_t(rng());
	}

	return v;
}

TEST_F(ParamFile, BadFilesAreRefusedAndChangeNothing)
{
	const std::vector<uint8_t> good = Doc().int32("SYS_AUTOSTART", 4001).dbl("MPC_XY_CRUISE", 9.0).bytes();
	// Six bytes less removes the closing zero and five of the eight bytes of the last double, so
	// the document ends inside a value.
	std::vector<uint8_t> truncated(good.begin(), good.end() - 6);
	// The element of type 0x03 is named X and holds an empty document of five bytes. It follows a
	// valid element, so the fault appears after a value has already been decoded.
	std::vector<uint8_t> nested = Doc().int32("SYS_AUTOSTART", 4001).raw({0x03, 'X', 0, 5, 0, 0, 0, 0}).bytes();
	// This name has 33 characters and also follows a valid element.
	std::vector<uint8_t> long_name = Doc().int32("SYS_AUTOSTART", 4001).int32("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", 1)
					 .bytes();

	// In this table a result of 0 stands for any negative result. It is used for the random data,
	// where the kind of refusal depends on the bytes. The erased cases need exactly -ENODATA,
	// which tells an erased memory from a damaged document.
	const struct {
		const char *what;
		std::vector<uint8_t> data;
		int result;
		const char *message;
	} cases[] = {
		{"empty file", {}, -1, "param import bson decoder init failed (attempt 3)"},
		{"truncated", truncated, -1, "killed: "},
		{"length too large", Doc().int32("SYS_AUTOSTART", 4001).dbl("MPC_XY_CRUISE", 9.0).bytes(4096), -1,
		 "BSON document size (4096) doesn't match bytes decoded (47)"},
		{"length zero", Doc().int32("SYS_AUTOSTART", 4001).bytes(0), -1,
		 "BSON document size (0) doesn't match bytes decoded (24)"},
		{"nested document", nested, -1, "killed: unsupported node type"},
		{"name too long", long_name, -1, "killed: node name overflow"},
		{"erased", std::vector<uint8_t>(1024, 0xFF), -ENODATA, nullptr},
		{"erased after the length", {0x20, 0, 0, 0, 0xFF, 0xFF}, -ENODATA, nullptr},
		{"random", random_bytes(300, 1), 0, nullptr},
		{"random 2", random_bytes(3000, 2), 0, nullptr},
	};

	// Both values differ from those in the files above, so a partly applied import would be
	// visible.
	set_int("SYS_AUTOSTART", 13000);
	set_float("MPC_XY_CRUISE", 4.f);

	for (const auto &c : cases) {
		std::string out;
		const int result = import_bytes(c.data, &out);

		// 0: any refusal.
		if (c.result != 0) {
			EXPECT_EQ(result, c.result) << c.what << "\n" << out;

		} else {
			EXPECT_LT(result, 0) << c.what << "\n" << out;
		}

		if (c.message != nullptr) {
			EXPECT_NE(out.find(c.message), std::string::npos) << c.what << "\n" << out;
		}

		// SYS_AUTOSTART = 4001 precedes the fault in several cases. It must not reach the store,
		// so values may take effect only once the whole document has proved good.
		EXPECT_EQ(get_int("SYS_AUTOSTART"), 13000) << c.what;
		EXPECT_FLOAT_EQ(get_float("MPC_XY_CRUISE"), 4.f) << c.what;
		// Two is the number of user values set before the loop; a refused file neither adds nor
		// removes one.
		EXPECT_EQ(kav::user_config.size(), 2) << c.what;
	}
}

TEST_F(ParamFile, LoadReplacesEveryUserValueOnlyForAGoodFile)
{
	set_int("SYS_AUTOSTART", 13000);
	set_int("MAV_0_CONFIG", 102);
	// The zero length makes the document invalid although its elements can be read. The load has
	// to find this out before it drops the current values.
	write_file(kScratch, Doc().int32("SYS_AUTOSTART", 4001).int32("WV_YRATE_MAX", 1).bytes(0));
	int fd = kav_open(kScratch, KAV_O_RDONLY);
	capture([&] { EXPECT_EQ(param_load(fd), -1); });
	kav_close(fd);
	EXPECT_EQ(get_int("MAV_0_CONFIG"), 102);

	kav_unlink(kScratch);
	write_file(kScratch, Doc().int32("SYS_AUTOSTART", 4001).bytes());
	fd = kav_open(kScratch, KAV_O_RDONLY);
	capture([&] { EXPECT_EQ(param_load(fd), 0); });
	kav_close(fd);
	EXPECT_EQ(get_int("SYS_AUTOSTART"), 4001);
	// Unlike an import, which merges, a load drops user values the file does not name: 102 goes
	// back to the default 101 and one user value remains.
	EXPECT_EQ(get_int("MAV_0_CONFIG"), 101);
	EXPECT_EQ(kav::user_config.size(), 1);
	EXPECT_EQ(param_load(-1), -1);
	EXPECT_EQ(param_import(-1), -1);
}

TEST_F(ParamFile, LoadDefaultResults)
{
	// The results separate the cases a caller treats differently: -1 when no default file is set,
	// 1 when the file does not exist, -2 when it exists but cannot be read as parameters, and 0
	// after a load.
	EXPECT_EQ(param_load_default(), -1);
	param_set_default_file("/fs/microsd/missing.bson");
	EXPECT_EQ(param_load_default(), 1);
	param_set_default_file(kScratch);
	write_file(kScratch, std::vector<uint8_t>(64, 0xFF));
	std::string out = capture([] { EXPECT_EQ(param_load_default(), -2); });
	EXPECT_NE(out.find("error reading parameters from '/fs/microsd/scratch.bson'"), std::string::npos) << out;
	kav_unlink(kScratch);
	write_file(kScratch, Doc().int32("SYS_AUTOSTART", 4001).bytes());
	capture([] { EXPECT_EQ(param_load_default(), 0); });
	EXPECT_EQ(get_int("SYS_AUTOSTART"), 4001);
}

TEST_F(ParamFile, FileSelection)
{
	// The default and backup paths must differ, and the check works in both directions, whichever
	// is set first. A refused call leaves the earlier selection in place, as the two getters show,
	// and a null pointer clears it.
	EXPECT_EQ(param_set_default_file(Storage::kFram), 0);
	std::string out = capture([] { EXPECT_EQ(param_set_backup_file(Storage::kFram), -1); });
	EXPECT_NE(out.find("backup file can't be the same as the default file /fs/mtd_params"), std::string::npos);
	EXPECT_EQ(param_set_backup_file(Storage::kBackup), 0);
	out = capture([] { EXPECT_EQ(param_set_default_file(Storage::kBackup), -1); });
	EXPECT_NE(out.find("default file can't be the same as the backup file"), std::string::npos);
	EXPECT_STREQ(param_get_default_file(), Storage::kFram);
	EXPECT_STREQ(param_get_backup_file(), Storage::kBackup);
	EXPECT_EQ(param_set_default_file(nullptr), 0);
	EXPECT_EQ(param_get_default_file(), nullptr);
}

TEST_F(ParamFile, SaveWritesVerifiesAndBacksUp)
{
	std::string out;
	// No default file is selected yet, so there is nowhere to export to.
	EXPECT_EQ(save(&out), -1);
	EXPECT_NE(out.find("ERROR [parameters] param export failed (-1)"), std::string::npos) << out;

	param_set_default_file(Storage::kFram);
	param_set_backup_file(Storage::kBackup);
	set_int("SYS_AUTOSTART", 4001);
	set_float("MPC_XY_CRUISE", 6.5f);
	// A value counts as unsaved from the moment it is set until a save succeeds.
	EXPECT_TRUE(param_value_unsaved(handle("SYS_AUTOSTART")));
	ASSERT_EQ(save(&out), 0) << out;
	EXPECT_FALSE(param_value_unsaved(handle("SYS_AUTOSTART")));
	const std::vector<uint8_t> expected = Doc().dbl("MPC_XY_CRUISE", 6.5).int32("SYS_AUTOSTART", 4001).bytes();
	// The backup is compared whole, but the FRAM file only up to the end of its document because
	// it keeps its full size.
	EXPECT_EQ(document_of(read_file(Storage::kFram)), expected);
	EXPECT_EQ(read_file(Storage::kBackup), expected);

	// A shorter document over a longer one: the stale tail is never read.
	param_reset(handle("MPC_XY_CRUISE"));
	// The first document has 47 bytes and this one 24, so the bytes from 24 to 46 in the FRAM file
	// may still come from the first.
	ASSERT_EQ(save(), 0);
	reset_store();
	EXPECT_EQ(import_file(Storage::kFram), 0);
	EXPECT_EQ(get_int("SYS_AUTOSTART"), 4001);
	// A single user value proves that MPC_XY_CRUISE did not return from the old bytes.
	EXPECT_EQ(kav::user_config.size(), 1);

	// A backup that cannot be created does not fail the save.
	param_set_default_file(Storage::kFram);
	param_set_backup_file("/fs/microsd/no_such_dir/backup.bson");
	set_int("SYS_AUTOSTART", 4002);
	EXPECT_EQ(save(), 0);
}

TEST_F(ParamFile, ErasedPrimaryIsAnErrorSoTheBackupIsUsed)
{
	param_set_default_file(Storage::kFram);
	param_set_backup_file(Storage::kBackup);
	set_int("SYS_AUTOSTART", 4001);
	set_float("MC_YAWRATE_P", 0.3f);
	// This one save fills both files, so the backup holds the same values as the FRAM.
	ASSERT_EQ(save(), 0);

	// The FRAM is erased; the start-up import must fail so that the backup is imported.
	write_host_file(_storage.host_fram(), std::vector<uint8_t>(Storage::kFramSize, 0xFF));
	// Emptying the store ensures that the values checked below can only come from a file.
	reset_store();
	capture([] { EXPECT_EQ(import_file(Storage::kFram), -ENODATA); });
	// The failed import must leave the store empty, so that the backup is imported into a clean
	// state.
	EXPECT_EQ(kav::user_config.size(), 0);
	EXPECT_EQ(import_file(Storage::kBackup), 0);
	EXPECT_EQ(get_int("SYS_AUTOSTART"), 4001);
	EXPECT_FLOAT_EQ(get_float("MC_YAWRATE_P"), 0.3f);
}

TEST_F(ParamFile, BrokenBackupIsWrittenBeforeTheDefaultFile)
{
	// A cut while the backup was written, then a save whose default file cannot be written:
	// the backup must already hold the current values.
	write_file(Storage::kBackup, Doc().int32("SYS_AUTOSTART", 1).bytes(0));
	param_set_default_file("/fs/microsd/no_such_dir/params.bson");
	param_set_backup_file(Storage::kBackup);
	set_int("SYS_AUTOSTART", 4001);
	// The save as a whole fails because the directory of the default file does not exist. With the
	// default file written first, this failure could end the save while the backup is still
	// unreadable.
	capture([] { EXPECT_NE(param_save_default(true), 0); });
	reset_store();
	// The import succeeds and gives 4001, not the 1 of the broken document, so the backup was
	// rewritten in spite of the failed save.
	EXPECT_EQ(import_file(Storage::kBackup), 0);
	EXPECT_EQ(get_int("SYS_AUTOSTART"), 4001);
}

TEST_F(ParamFile, VerificationCatchesADifferentFile)
{
	// A save whose file does not read back as the store's values fails all three attempts.
	param_set_default_file("/fs/microsd");   // a directory: opens fail
	std::string out;
	set_int("SYS_AUTOSTART", 4001);
	EXPECT_NE(save(&out), 0);
	EXPECT_NE(out.find("parameter export to /fs/microsd failed (-1) attempt 3"), std::string::npos) << out;
	// After a failed save the value has to stay marked as unsaved, otherwise nothing would show
	// that it still needs writing.
	EXPECT_TRUE(param_value_unsaved(handle("SYS_AUTOSTART")));
}

TEST_F(ParamFile, ExportFilter)
{
	set_int("SYS_AUTOSTART", 4001);
	set_int("CAL_ACC0_ID", 5);
	// The filter returns true for parameters to be written. strncmp gives 0 for names that start
	// with CAL_, so CAL_ACC0_ID is left out although it has a user value.
	ASSERT_EQ(param_export(kScratch, [](param_t p) { return strncmp(param_name(p), "CAL_", 4) != 0; }), 0);
	EXPECT_EQ(read_file(kScratch), Doc().int32("SYS_AUTOSTART", 4001).bytes());
}

TEST_F(ParamFile, ImportMigrations)
{
	std::string out;
	const std::vector<uint8_t> doc = Doc()
					 .int32("FW_ARSP_MODE", 0)
					 .int32("CBRK_AIRSPD_CHK", 162128)
					 .int32("SYS_MC_EST_GROUP", 1)
					 .int32("ASPD_FALLBACK_GW", 1)
					 .int32("SDLOG_MODE", -1)
					 .dbl("MNT_RANGE_PITCH", 60.0)
					 .dbl("EKF2_GPS_POS_X", 0.25)
					 .dbl("EKF2_GPS_DELAY", 117.9)
					 .int32("MOT_POLE_COUNT", 14)
					 .dbl("EKF2_ENGINE_WRM", 1.0)
					 .dbl("RC3_REV", -1.0)
					 .dbl("RC4_REV", 0.0)
					 .bytes();
	// These two start at values other than the expected 0, so the zeros below are the work of the
	// migrations and not defaults.
	set_int("SYS_HAS_NUM_ASPD", 1);
	set_int("SDLOG_BACKEND", 3);
	EXPECT_EQ(import_bytes(doc, &out), 0) << out;
	// The flag is inverted: a mode of 0 becomes 1 here, and the mode of 2 in the second document
	// becomes 0.
	EXPECT_EQ(get_int("FW_USE_AIRSPD"), 1);
	EXPECT_EQ(get_int("SYS_HAS_NUM_ASPD"), 0);
	EXPECT_EQ(get_int("EKF2_EN"), 1);   // LPE_EN and ATT_EN do not exist
	EXPECT_EQ(get_int("ASPD_FALLBACK"), 1);
	// The one element SDLOG_MODE = -1 changes two parameters: the mode becomes 0 and the backend
	// goes from 3 to 0.
	EXPECT_EQ(get_int("SDLOG_MODE"), 0);
	EXPECT_EQ(get_int("SDLOG_BACKEND"), 0);
	// The range is split evenly around zero: 60 becomes a maximum of 30 and a minimum of -30.
	EXPECT_FLOAT_EQ(get_float("MNT_MAX_PITCH"), 30.f);
	EXPECT_FLOAT_EQ(get_float("MNT_MIN_PITCH"), -30.f);
	EXPECT_FLOAT_EQ(get_float("SENS_GPS0_OFFX"), 0.25f);
	// The delay changes from float to integer by dropping the fraction, so 117.9 gives 117 and not
	// 118, and the one old value is copied to both receivers.
	EXPECT_EQ(get_int("SENS_GPS0_DELAY"), 117);
	EXPECT_EQ(get_int("SENS_GPS1_DELAY"), 117);

	// One pole count is spread over twelve parameters, numbered from 1.
	for (int i = 1; i <= 12; i++) {
		EXPECT_EQ(get_int(("DSHOT_MOT_POL" + std::to_string(i)).c_str()), 14);
	}

	EXPECT_EQ(get_int("EKF2_POS_LOCK"), 1);
	// The reverse flags keep their names and change type from float to int32. A stored -1.0 stays
	// -1, while 0.0 becomes 1.
	EXPECT_EQ(get_int("RC3_REV"), -1);
	EXPECT_EQ(get_int("RC4_REV"), 1);
	EXPECT_NE(out.find("INFO  [parameters] copying and inverting FW_ARSP_MODE -> FW_USE_AIRSPD"), std::string::npos);
	EXPECT_NE(out.find("INFO  [parameters] copying CBRK_AIRSPD_CHK -> SYS_HAS_NUM_ASPD"), std::string::npos);
	EXPECT_NE(out.find("INFO  [parameters] migrating MOT_POLE_COUNT -> DSHOT_MOT_POL1-12 (value=14)"), std::string::npos);
	EXPECT_NE(out.find("INFO  [parameters] migrating RC3_REV from float to int32"), std::string::npos);
	EXPECT_NE(out.find("ignoring unrecognised parameter 'SYS_MC_EST_GROUP'"), std::string::npos);
	// The quotes matter: the migration message also contains MOT_POLE_COUNT, but only the warning
	// about unknown names puts it in quotes.
	EXPECT_EQ(out.find("'MOT_POLE_COUNT'"), std::string::npos);   // skipped, not reported

	// Inverting the other way, an unengaged breaker, a zero pitch range, and a later element winning.
	reset_store();
	const std::vector<uint8_t> doc2 = Doc()
					  .int32("FW_ARSP_MODE", 2)
					  .int32("CBRK_AIRSPD_CHK", 5)
					  .dbl("MNT_RANGE_PITCH", 0.0)
					  .int32("ASPD_FALLBACK_GW", 1)
					  .int32("ASPD_FALLBACK", 0)
					  .bytes();
	// ASPD_FALLBACK starts at 1 and the old name in the file gives 1 again, so the final 0 can
	// only come from the element with the current name, which stands later in the document.
	set_int("ASPD_FALLBACK", 1);
	set_int("SYS_HAS_NUM_ASPD", 1);
	EXPECT_EQ(import_bytes(doc2, &out), 0) << out;
	EXPECT_EQ(get_int("FW_USE_AIRSPD"), 0);
	// With 5 in place of 162128 the old breaker is not migrated. It is reported as unknown and the
	// 1 set above survives.
	EXPECT_EQ(get_int("SYS_HAS_NUM_ASPD"), 1);
	// A range of 0 is not halved into limits of 0; the compiled default stays in force.
	EXPECT_FLOAT_EQ(get_float("MNT_MAX_PITCH"), kav::parameters[handle("MNT_MAX_PITCH")].val.f);
	EXPECT_EQ(get_int("ASPD_FALLBACK"), 0);
	EXPECT_NE(out.find("ignoring unrecognised parameter 'CBRK_AIRSPD_CHK'"), std::string::npos);
}

} // namespace
