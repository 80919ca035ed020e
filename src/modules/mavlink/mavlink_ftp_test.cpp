// The file transfer server on a card and a ROM folder, with a recording port in place of the link.

#include <gtest/gtest.h>

#include "mavlink_ftp.h"
#include "mavlink_port_recorder_test.h"

#include <kav_os/fs.h>
#include <kav_os/kav_os.h>
#include <kav_platform_common/log.h>
#include <lib/crc/crc32.h>
#include <drivers/drv_hrt.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Ftp = MavlinkFTP;
using Payload = MavlinkFTP::PayloadHeader;

// Collects each log line from the start of a test, since only SetUp clears it. A text found by
// logged() may therefore come from any earlier request of the same test.
std::vector<std::string> g_log;

void mirror(uint8_t, const char *text) { g_log.push_back(text); }

bool logged(const std::string &text)
{
	for (const std::string &line : g_log) {
		if (line.find(text) != std::string::npos) { return true; }
	}

	return false;
}

// Copies sizeof(m.payload) bytes, not sizeof(Payload): the header's 12 bytes and 239 of data make
// 251, which the alignment of the 32-bit offset rounds up to 252 in the struct.
Payload payload_of(const mav::file_transfer_protocol_s &m)
{
	Payload p;
	memcpy(&p, m.payload, sizeof(m.payload));
	return p;
}

// Reads the first four data bytes in host order without looking at size, so check for an ACK
// first. They hold the file size after an open, the byte count after a write and the checksum
// after a CRC request.
uint32_t u32(const Payload &p)
{
	uint32_t v;
	memcpy(&v, p.data, sizeof(v));
	return v;
}

// Each test gets a fresh server and its own temporary folder, mounted as a writable card and a
// read-only /etc. Tests talk to the server through request() or send_raw(), and plant or inspect
// files directly in the host folder, past the server's path checks.
class MavlinkFtpTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { hrt_init(); }

	void SetUp() override
	{
		// mkdtemp() writes the final name over the X characters, so this has to be a writable
		// array and not a pointer to a literal.
		char dir[] = "/tmp/kav_ftp_XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		_dir = dir;
		mkdir((_dir + "/card").c_str(), 0755);
		mkdir((_dir + "/etc").c_str(), 0755);
		mkdir((_dir + "/etc/extras").c_str(), 0755);
		ASSERT_EQ(kav_mount((_dir + "/card").c_str(), "/fs/microsd", 0), 0);
		ASSERT_EQ(kav_mount((_dir + "/etc").c_str(), "/etc", KAV_MS_RDONLY), 0);
		kav_log_set_mirror(mirror);
		g_log.clear();
	}

	void TearDown() override
	{
		// The server is destroyed while the card is still mounted, because several tests end
		// without terminating their session.
		_ftp.reset();
		kav_umount("/fs/microsd");
		kav_umount("/etc");
		ASSERT_EQ(system(("rm -rf " + _dir).c_str()), 0);
	}

	std::string host(const std::string &card_path) const { return _dir + "/card" + card_path; }

	void put(const std::string &card_path, const std::string &content) const
	{
		std::ofstream(host(card_path), std::ios::binary) << content;
	}

	// A file that can't be opened reads as an empty string, so an empty result alone doesn't prove
	// that the file exists.
	std::string get(const std::string &card_path) const
	{
		std::ifstream in(host(card_path), std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

	// Sends one request from (sysid, compid); returns the reply, or a zero payload when none came.
	Payload request(uint8_t opcode, const std::string &data = "", uint32_t offset = 0, uint8_t session = 0,
			uint8_t sysid = 255, uint8_t compid = 190, int size = -1)
	{
		mav::file_transfer_protocol_s m{};
		m.target_system = 1;
		m.target_component = 1;
		Payload p{};
		// The number isn't advanced here. A test must increment _seq before each new request;
		// sending with the same number makes the request a repeat of the last one, which the
		// upload test does on purpose.
		p.seq_number = _seq;
		p.session = session;
		p.opcode = opcode;
		// An explicit size is for requests whose size isn't the length of their data: a read sends
		// no data but asks for that many bytes, and one refused case claims 240 bytes, one more
		// than the payload holds.
		p.size = uint8_t(size >= 0 ? size : int(data.size()));
		p.offset = offset;
		memcpy(p.data, data.data(), std::min(data.size(), sizeof(p.data)));
		memcpy(m.payload, &p, sizeof(m.payload));
		return send_raw(m, sysid, compid);
	}

	Payload send_raw(const mav::file_transfer_protocol_s &m, uint8_t sysid = 255, uint8_t compid = 190)
	{
		mav::message_s msg{};
		msg.msgid = mav::file_transfer_protocol_s::MSG_ID;
		msg.sysid = sysid;
		msg.compid = compid;
		msg.len = sizeof(m);
		memcpy(msg.payload, &m, sizeof(m));
		// Dropping earlier messages makes the result, and whatever a test then finds in _rec,
		// belong to this request alone.
		_rec.sent.clear();
		_ftp->handle_message(msg);
		const auto replies = _rec.of<mav::file_transfer_protocol_s>();
		// The zero payload has opcode 0, which is neither ACK nor NAK, so callers can tell silence
		// from an answer. Note that nak() also gives -1 for it.
		return replies.empty() ? Payload{} : payload_of(replies.back());
	}

	// A NAK's error code, or -1 for an ACK.
	static int nak(const Payload &p) { return p.opcode == Ftp::kRspNak ? p.data[0] : -1; }

	std::string _dir;
	// Must stay declared before _ftp, whose initializer calls _rec.port(); members are built in
	// this order and destroyed in reverse.
	PortRecorder _rec;
	std::unique_ptr<MavlinkFTP> _ftp{new MavlinkFTP(_rec.port())};
	uint16_t _seq{10};
};

TEST_F(MavlinkFtpTest, ReplyHeaderAndCrcOfAbc)
{
	put("/abc", "abc");
	const Payload r = request(Ftp::kCmdCalcFileCRC32, "/fs/microsd/abc");
	const auto sent = _rec.of<mav::file_transfer_protocol_s>();
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(r.opcode, Ftp::kRspAck);
	EXPECT_EQ(r.req_opcode, Ftp::kCmdCalcFileCRC32);
	// A reply carries the request's number plus one: _seq starts at 10, so the first answer is 11.
	EXPECT_EQ(r.seq_number, 11);
	EXPECT_EQ(r.size, 4);
	// The checksum starts from zero and has no final inversion, so it differs from the common
	// CRC-32 of "abc", 0x352441C2. A ground tool has to compute it the same way to compare files.
	EXPECT_EQ(u32(r), 0xCA6598D0u);
	EXPECT_EQ(sent[0].target_system, 255);
	EXPECT_EQ(sent[0].target_component, 190);
	EXPECT_EQ(r.data[4], 0);   // zero beyond size

	// an echo of kCmdNone keeps the data
	++_seq;
	const Payload none = request(Ftp::kCmdNone, "xyz");
	EXPECT_EQ(none.opcode, Ftp::kRspAck);
	EXPECT_EQ(none.size, 3);
	EXPECT_EQ(memcmp(none.data, "xyz", 3), 0);
}

// Requests refused before or by the commands, with their NAK codes (and errno when there is one).
TEST_F(MavlinkFtpTest, RefusedRequests)
{
	mkdir(host("/mavlink").c_str(), 0755);
	put("/mavlink/mavlink-signing-key.bin", "secret");
	// The card gets an etc folder of its own so that the refused create below it can't be
	// explained by a missing parent.
	mkdir(host("/etc").c_str(), 0755);
	put("/data.txt", "0123456789");
	mkdir(host("/full").c_str(), 0755);
	put("/full/x", "x");
	// The explicit length keeps the bytes after the zero: 20 for the path, the zero and the x. Cut
	// at the zero, the path would name the existing data.txt and open, so the refusal shows that
	// the whole field is checked.
	const std::string zero_in_path("/fs/microsd/data.txt\0x", 22);

	struct Case {
		uint8_t opcode;
		std::string data;
		int size;        // -1: the data's
		uint8_t session;
		int code;
		int err;         // second byte, -1 none
	};
	// No row may succeed in opening a file, because the read, terminate and burst rows expect that
	// there is no session. The two rename rows lack a second path in different ways: one has no
	// separator at all, the other ends right after it.
	const Case cases[] = {
		{Ftp::kCmdOpenFileRO, "/fs/microsd/missing", -1, 0, Ftp::kErrFileNotFound, -1},
		{Ftp::kCmdCreateFile, "/fs/microsd/../etc/x", -1, 0, Ftp::kErrFailFileProtected, -1},
		{Ftp::kCmdCreateFile, "/etc/extras/x", -1, 0, Ftp::kErrFailFileProtected, -1},
		{Ftp::kCmdOpenFileRO, "/fs/microsd/mavlink/mavlink-signing-key.bin", -1, 0, Ftp::kErrFailFileProtected, -1},
		{Ftp::kCmdListDirectory, "/fs/microsd/mavlink", -1, 0, Ftp::kErrFailFileProtected, -1},
		{Ftp::kCmdCalcFileCRC32, "/fs/microsd/mavlink/mavlink-signing-key.bin", -1, 0, Ftp::kErrFailFileProtected, -1},
		{Ftp::kCmdRemoveFile, "/fs/microsd/mavlink/mavlink-signing-key.bin", -1, 0, Ftp::kErrFailFileProtected, -1},
		{Ftp::kCmdCreateFile, "/fs/microsd/etc/extras.txt", -1, 0, Ftp::kErrFailFileProtected, -1},
		{Ftp::kCmdCreateFile, "/fs/microsd/ufw/a", -1, 0, Ftp::kErrFailFileProtected, -1},
		{Ftp::kCmdCreateFile, "/fs/microsd/dataman", -1, 0, Ftp::kErrFailFileProtected, -1},
		{Ftp::kCmdCreateFile, "/fs/microsd/logdata0.txt", -1, 0, Ftp::kErrFailFileProtected, -1},
		{Ftp::kCmdCreateFile, "/fs/microsd/io_firmware.bin", -1, 0, Ftp::kErrFailFileProtected, -1},
		{Ftp::kCmdOpenFileRO, "/home/x", -1, 0, Ftp::kErrFailFileProtected, -1},
		{Ftp::kCmdOpenFileRO, "fs/microsd/data.txt", -1, 0, Ftp::kErrFailFileProtected, -1},
		{Ftp::kCmdOpenFileRO, zero_in_path, -1, 0, Ftp::kErrFailFileProtected, -1},
		{Ftp::kCmdListDirectory, "/fs/microsd/..", -1, 0, Ftp::kErrFailFileProtected, -1},
		{Ftp::kCmdOpenFileRO, "/fs/microsd/data.txt", 240, 0, Ftp::kErrInvalidDataSize, -1},
		{Ftp::kCmdReadFile, "", -1, 0, Ftp::kErrInvalidSession, -1},
		{Ftp::kCmdTerminateSession, "", -1, 0, Ftp::kErrInvalidSession, -1},
		{Ftp::kCmdBurstReadFile, "", -1, 0, Ftp::kErrInvalidSession, -1},
		{99, "", -1, 0, Ftp::kErrUnknownCommand, -1},
		{Ftp::kCmdRename, "/fs/microsd/data.txt", -1, 0, Ftp::kErrFailErrno, EINVAL},
		{Ftp::kCmdRename, std::string("/fs/microsd/data.txt\0", 21), -1, 0, Ftp::kErrFailErrno, EINVAL},
		{Ftp::kCmdRemoveDirectory, "/fs/microsd/full", -1, 0, Ftp::kErrFailErrno, ENOTEMPTY},
		{Ftp::kCmdCreateDirectory, "/fs/microsd/full", -1, 0, Ftp::kErrFailFileExists, -1},
		{Ftp::kCmdListDirectory, "/fs/microsd/nodir", -1, 0, Ftp::kErrFileNotFound, -1},
		{Ftp::kCmdTruncateFile, "/fs/microsd/full", -1, 0, Ftp::kErrFailErrno, EISDIR},
	};

	for (const Case &c : cases) {
		const Payload r = request(c.opcode, c.data, 0, c.session, 255, 190, c.size);
		EXPECT_EQ(nak(r), c.code) << int(c.opcode) << " " << c.data;
		EXPECT_EQ(r.req_opcode, c.opcode) << c.data;

		// A kErrFailErrno NAK has two data bytes, the code and then the errno; the other codes
		// travel alone with size 1.
		if (c.err >= 0) {
			EXPECT_EQ(r.size, 2) << c.data;
			EXPECT_EQ(r.data[1], c.err) << c.data;

		} else {
			EXPECT_EQ(r.size, 1) << c.data;
		}

		++_seq;
	}

	EXPECT_EQ(get("/mavlink/mavlink-signing-key.bin"), "secret");
	EXPECT_TRUE(logged("FTP: rejecting path traversal in /fs/microsd/../etc/x"));
	EXPECT_TRUE(logged("Disallowing write to /etc/extras/x"));
	EXPECT_TRUE(logged("invalid data size: 240"));
}

TEST_F(MavlinkFtpTest, ListingsAndTheirOffsets)
{
	mkdir(host("/three").c_str(), 0755);
	put("/three/a", "1");
	put("/three/b", "22");
	put("/three/c", "333");
	std::vector<std::string> entries;
	const Payload r = request(Ftp::kCmdListDirectory, "/fs/microsd/three");
	ASSERT_EQ(r.opcode, Ftp::kRspAck);

	// Entries are packed back to back, each ended by a zero byte. The string stops at that zero
	// and the step skips it: "Fa\t1" takes four characters, so the next entry starts at 5.
	for (size_t i = 0; i < r.size;) {
		const std::string e(reinterpret_cast<const char *>(r.data) + i);
		entries.push_back(e);
		i += e.size() + 1;
	}

	// Directory order depends on the file system, so the entries are sorted before they are
	// compared.
	std::sort(entries.begin(), entries.end());
	EXPECT_EQ(entries, (std::vector<std::string> {"Fa\t1", "Fb\t2", "Fc\t3"}));
	++_seq;
	// The offset of a listing counts entries, not bytes: three files use offsets 0 to 2, so 3 is
	// already past the end.
	EXPECT_EQ(nak(request(Ftp::kCmdListDirectory, "/fs/microsd/three", 3)), Ftp::kErrEOF);

	// the card's root: directories as 'D', the signing key's folder skipped
	mkdir(host("/mavlink").c_str(), 0755);
	mkdir(host("/log").c_str(), 0755);
	++_seq;
	const Payload root = request(Ftp::kCmdListDirectory, "/fs/microsd");
	ASSERT_EQ(root.opcode, Ftp::kRspAck);
	const std::string text(reinterpret_cast<const char *>(root.data), root.size);
	// The terminating zero is part of the search, so a longer name that merely begins with "log"
	// doesn't match.
	EXPECT_NE(text.find(std::string("Dlog\0", 5)), std::string::npos);
	EXPECT_EQ(text.find("mavlink"), std::string::npos);
}

TEST_F(MavlinkFtpTest, UploadInPiecesWithARepeatRenameTruncateRemove)
{
	std::string content(100000, '\0');

	for (size_t i = 0; i < content.size(); ++i) {
		// The i / 251 term shifts the pattern as it goes on, so that a piece written at the wrong
		// offset shows up in the comparison.
		content[i] = char((i * 7 + i / 251) & 0xFF);
	}

	Payload r = request(Ftp::kCmdCreateFile, "/fs/microsd/up.bin.part");
	ASSERT_EQ(r.opcode, Ftp::kRspAck);
	EXPECT_EQ(u32(r), 0u);

	// 100,000 bytes make 418 full pieces of 239 (99,902 bytes) and a last one of 98, so the short
	// final write is covered too.
	for (uint32_t off = 0; off < content.size(); off += 239) {
		++_seq;
		const std::string piece = content.substr(off, 239);
		r = request(Ftp::kCmdWriteFile, piece, off);
		ASSERT_EQ(r.opcode, Ftp::kRspAck) << off;
		ASSERT_EQ(u32(r), piece.size());

		if (off == 239 * 10) {
			// the reply got lost: the repeat is answered from the cache and not written again
			put("/marker", "");
			const std::string before = get("/up.bin.part");
			// Changes the file behind the server's back. If the repeated request were carried out,
			// it would write the piece again and the Z characters would be gone.
			std::fstream f(host("/up.bin.part"), std::ios::in | std::ios::out | std::ios::binary);
			f.seekp(off);
			f << "ZZZZ";
			f.close();
			const Payload again = request(Ftp::kCmdWriteFile, piece, off);
			// 16 bytes are the 12-byte header and the four-byte count of bytes written.
			EXPECT_EQ(memcmp(&again, &r, 16), 0);
			EXPECT_EQ(get("/up.bin.part").substr(off, 4), "ZZZZ");
			// Restores the real bytes, since the finished file is compared with content as a
			// whole.
			f.open(host("/up.bin.part"), std::ios::in | std::ios::out | std::ios::binary);
			f.seekp(off);
			f << piece.substr(0, 4);
		}
	}

	++_seq;
	// Frees the single session, which the read back further down needs for its own open.
	EXPECT_EQ(request(Ftp::kCmdTerminateSession).opcode, Ftp::kRspAck);
	++_seq;
	// Both paths share the data field with a zero between them: 23 + 1 + 18 = 42 bytes. The second
	// path needs no terminator because size ends it.
	EXPECT_EQ(request(Ftp::kCmdRename, std::string("/fs/microsd/up.bin.part\0/fs/microsd/up.dat", 42)).opcode,
		  Ftp::kRspAck);
	EXPECT_EQ(get("/up.dat"), content);
	++_seq;
	r = request(Ftp::kCmdCalcFileCRC32, "/fs/microsd/up.dat");
	EXPECT_EQ(u32(r), crc32part(reinterpret_cast<const uint8_t *>(content.data()), content.size(), 0));

	// read back through the session
	++_seq;
	r = request(Ftp::kCmdOpenFileRO, "/fs/microsd/up.dat");
	ASSERT_EQ(r.opcode, Ftp::kRspAck);
	EXPECT_EQ(u32(r), 100000u);
	std::string back;

	// Runs until the server reports the end of the file. The read at 99,902 returns 98 bytes and
	// the next, at 100,141, gets kErrEOF; any other NAK fails the assertion and leaves the loop.
	for (uint32_t off = 0;; off += 239) {
		++_seq;
		r = request(Ftp::kCmdReadFile, "", off, 0, 255, 190, 239);

		if (nak(r) == Ftp::kErrEOF) { break; }

		ASSERT_EQ(r.opcode, Ftp::kRspAck);
		back.append(reinterpret_cast<const char *>(r.data), r.size);
	}

	EXPECT_EQ(back, content);
	++_seq;
	EXPECT_EQ(request(Ftp::kCmdTerminateSession).opcode, Ftp::kRspAck);

	put("/hundred", std::string(100, 'h'));
	// The steps build on each other on one file: cut from 100 to 40, keep 40, grow to 60, empty.
	// After growing, only the first 40 bytes are compared, not the added ones.
	struct Trunc { uint32_t length; size_t expect; } truncs[] = {{40, 40}, {40, 40}, {60, 60}, {0, 0}};

	for (const Trunc &t : truncs) {
		++_seq;
		EXPECT_EQ(request(Ftp::kCmdTruncateFile, "/fs/microsd/hundred", t.length).opcode, Ftp::kRspAck);
		const std::string now = get("/hundred");
		EXPECT_EQ(now.size(), t.expect);
		EXPECT_EQ(now.substr(0, std::min<size_t>(40, now.size())), std::string(std::min<size_t>(40, now.size()), 'h'));
		struct stat st;
		EXPECT_NE(stat(host("/.trunc.tmp").c_str(), &st), 0);
	}

	++_seq;
	EXPECT_EQ(request(Ftp::kCmdRemoveFile, "/fs/microsd/up.dat").opcode, Ftp::kRspAck);
	struct stat st;
	EXPECT_NE(stat(host("/up.dat").c_str(), &st), 0);
}

// One session, owned by its opener: a second open and another station are refused; the NAK of the
// second open is not cached.
TEST_F(MavlinkFtpTest, SessionBelongsToItsOpener)
{
	put("/a", "aaaa");
	put("/b", "bbbb");
	ASSERT_EQ(request(Ftp::kCmdOpenFileRO, "/fs/microsd/a").opcode, Ftp::kRspAck);
	++_seq;
	EXPECT_EQ(nak(request(Ftp::kCmdOpenFileRO, "/fs/microsd/b")), Ftp::kErrNoSessionsAvailable);
	EXPECT_TRUE(logged("FTP: Open failed - out of sessions"));

	// another station can neither read nor end it, and its reset leaves it
	++_seq;
	EXPECT_EQ(nak(request(Ftp::kCmdReadFile, "", 0, 0, 42, 1, 4)), Ftp::kErrInvalidSession);
	++_seq;
	// A reset from a station that doesn't own the session is acknowledged but closes nothing, as
	// the owner's successful read below shows.
	EXPECT_EQ(request(Ftp::kCmdResetSessions, "", 0, 0, 42, 1).opcode, Ftp::kRspAck);
	++_seq;
	EXPECT_EQ(nak(request(Ftp::kCmdTerminateSession, "", 0, 0, 42, 1)), Ftp::kErrInvalidSession);
	++_seq;
	// The right station with the wrong session number is refused as well; the session opened here
	// answers to 0.
	EXPECT_EQ(nak(request(Ftp::kCmdReadFile, "", 0, 1, 255, 190, 4)), Ftp::kErrInvalidSession);
	++_seq;
	Payload r = request(Ftp::kCmdReadFile, "", 0, 0, 255, 190, 4);
	ASSERT_EQ(r.opcode, Ftp::kRspAck);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.data), r.size), "aaaa");
	++_seq;
	// An offset equal to the file size is already the end, so this gives an error and not an empty
	// ACK.
	EXPECT_EQ(nak(request(Ftp::kCmdReadFile, "", 4, 0, 255, 190, 4)), Ftp::kErrEOF);
	EXPECT_TRUE(logged("request past EOF"));

	// the owner's reset closes it; the earlier refused open, repeated with its number, now runs
	++_seq;
	EXPECT_EQ(request(Ftp::kCmdResetSessions).opcode, Ftp::kRspAck);
	// The first open used 10 and the refused one 11, so this is exactly the earlier request sent
	// again, now that the session is free.
	_seq = 11;
	r = request(Ftp::kCmdOpenFileRO, "/fs/microsd/b");
	EXPECT_EQ(r.opcode, Ftp::kRspAck);
	EXPECT_EQ(u32(r), 4u);

	// a file removed while open
	ASSERT_EQ(kav_unlink("/fs/microsd/b"), 0);
	_seq = 40;
	EXPECT_EQ(nak(request(Ftp::kCmdReadFile, "", 0, 0, 255, 190, 4)), Ftp::kErrFileNotFound);
}

TEST_F(MavlinkFtpTest, BurstsStreamTheFileInLimitedBursts)
{
	std::string content(80000, '\0');

	for (size_t i = 0; i < content.size(); ++i) { content[i] = char(i * 13 + i / 997); }

	put("/log.ulg", content);
	ASSERT_EQ(request(Ftp::kCmdOpenFileRO, "/fs/microsd/log.ulg").opcode, Ftp::kRspAck);
	std::string back;
	int bursts = 0;
	bool eof = false;
	_rec.bytes_per_message = 266;   // a port that does not drain while it is written

	while (!eof && bursts < 10) {
		++_seq;
		// A burst request gets no direct answer; it only sets up the stream, and send() delivers
		// the packets. Starting at back.size() resumes where the previous burst stopped.
		EXPECT_TRUE(request(Ftp::kCmdBurstReadFile, "", uint32_t(back.size())).opcode == 0);   // no reply yet
		++bursts;
		// Packets count up from the request's number plus one, so a receiver can notice a lost
		// packet from the gap.
		uint16_t seq = uint16_t(_seq + 1);
		bool complete = false;

		// The limits on calls and bursts turn a stalled stream into a failed check instead of an
		// endless test.
		for (int calls = 0; calls < 1000 && !complete && !eof; ++calls) {
			_rec.sent.clear();
			_rec.free_tx = 5000;   // 18 packets per call
			_ftp->send();
			EXPECT_LE(_rec.sent.size(), 18u);

			for (const auto &m : _rec.of<mav::file_transfer_protocol_s>()) {
				const Payload p = payload_of(m);
				EXPECT_EQ(p.seq_number, seq++);
				EXPECT_EQ(p.req_opcode, Ftp::kCmdBurstReadFile);
				EXPECT_EQ(m.target_system, 255);

				if (nak(p) == Ftp::kErrEOF) {
					eof = true;

				} else {
					ASSERT_EQ(p.opcode, Ftp::kRspAck);
					ASSERT_EQ(p.offset, back.size());
					back.append(reinterpret_cast<const char *>(p.data), p.size);
					complete = p.burst_complete == 1;
				}
			}
		}

		if (complete) {
			EXPECT_GT(back.size() % 80000 == 0 ? 35001u : back.size(), 35000u);
		}
	}

	EXPECT_TRUE(eof);
	// A full burst is 147 packets of 239, or 35,133 bytes. Two of them reach 70,266; the third
	// brings the remaining 9,734 and then the end-of-file NAK.
	EXPECT_EQ(bursts, 3);   // 35,000+ bytes, again, then the rest and the end
	EXPECT_EQ(back, content);

	// no room for a full packet: nothing goes out
	++_seq;
	request(Ftp::kCmdBurstReadFile, "", 0);
	// One byte less than the 266 a full message takes on the link. The burst must wait and not be
	// dropped, as the single packet sent once 266 bytes are free shows.
	_rec.free_tx = 265;
	_rec.sent.clear();
	_ftp->send();
	EXPECT_TRUE(_rec.sent.empty());
	_rec.free_tx = 266;
	_ftp->send();
	EXPECT_EQ(_rec.sent.size(), 1u);

	// a port that drains as it is written (USB): one call sends the whole burst, and then nothing
	++_seq;
	request(Ftp::kCmdBurstReadFile, "", 0);
	// With nothing deducted per message the free space stays at 512, so only the burst's own byte
	// limit can end the loop inside send().
	_rec.bytes_per_message = 0;
	_rec.free_tx = 512;
	_rec.sent.clear();
	_ftp->send();
	_ftp->send();
	const auto burst = _rec.of<mav::file_transfer_protocol_s>();
	// 146 packets carry 34,894 bytes, still under the limit, and the 147th brings 35,133. The
	// second send() must add nothing to that count.
	ASSERT_EQ(burst.size(), 147u);   // the first packet past 35,000 bytes ends it
	EXPECT_EQ(payload_of(burst.back()).burst_complete, 1);
	EXPECT_EQ(payload_of(burst[145]).burst_complete, 0);
	EXPECT_EQ(payload_of(burst.back()).offset, 146u * 239u);
}

TEST_F(MavlinkFtpTest, BuffersGoAfter2sAndTheSessionAfter10s)
{
	put("/a", "aaaa");
	ASSERT_EQ(request(Ftp::kCmdOpenFileRO, "/fs/microsd/a").opcode, Ftp::kRspAck);
	// Nine seconds lies between the two limits: long enough to release the buffers after 2 s, too
	// short for the 10 s session time-out. The read that follows must then work with buffers
	// allocated again.
	kav_usleep(9000000);
	_ftp->send();   // buffers released
	EXPECT_FALSE(logged("Session was closed without activity"));
	++_seq;
	EXPECT_EQ(request(Ftp::kCmdReadFile, "", 0, 0, 255, 190, 4).opcode, Ftp::kRspAck);   // still open
	const hrt_abstime t0 = hrt_absolute_time();
	kav_usleep(10500000);
	// Confirms that the clock the server uses really moved on with the sleep; otherwise the
	// time-out check below would mean nothing.
	EXPECT_GE(hrt_absolute_time() - t0, 10500000u);
	_ftp->send();
	_ftp->send();
	EXPECT_TRUE(logged("Session was closed without activity"));
	++_seq;
	EXPECT_EQ(nak(request(Ftp::kCmdReadFile, "", 0, 0, 255, 190, 4)), Ftp::kErrInvalidSession);
}

TEST_F(MavlinkFtpTest, OtherTargetsAreNotAnswered)
{
	mav::file_transfer_protocol_s m{};
	m.target_system = 7;
	m.target_component = 1;
	send_raw(m);
	EXPECT_TRUE(_rec.sent.empty());
	// Zero is MAVLink's broadcast address, so the vehicle answers it. The zeroed payload is a
	// kCmdNone request, which needs no file or session.
	m.target_system = 0;
	m.target_component = 0;
	send_raw(m);
	EXPECT_EQ(_rec.sent.size(), 1u);
}

} // namespace
