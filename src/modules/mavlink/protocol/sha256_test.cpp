// SHA-256 against the published test vectors, whole and fed in pieces.

#include <gtest/gtest.h>

#include "sha256.h"

#include <string>

namespace
{

std::string hex_digest(const std::string &text, size_t piece)
{
	mav::Sha256 sha;

	// A piece of 0 would never advance the loop. An empty text skips it, so finish() then runs
	// without an update().
	for (size_t i = 0; i < text.size(); i += piece) {
		sha.update(reinterpret_cast<const uint8_t *>(text.data()) + i, std::min(piece, text.size() - i));
	}

	uint8_t d[32];
	sha.finish(d);
	char out[65];

	for (int i = 0; i < 32; ++i) {
		// Writes two digits and a terminator that the next pass overwrites; the last one lands in
		// out[64].
		snprintf(out + 2 * i, 3, "%02x", d[i]);
	}

	return out;
}

TEST(Sha256, KnownDigests)
{
	struct Case {
		std::string text;
		const char *digest;
	};
	const Case cases[] = {
		{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
		{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
		{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
		 "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
		{std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
	};

	for (const Case &c : cases) {
		// The + 1 keeps the piece above zero for the empty text.
		EXPECT_EQ(hex_digest(c.text, c.text.size() + 1), c.digest) << c.text.size();
		// 64 is no multiple of 7, so pieces straddle block ends: the tenth covers bytes 63 to 69.
		EXPECT_EQ(hex_digest(c.text, 7), c.digest) << c.text.size() << " in pieces";
	}
}

} // namespace
