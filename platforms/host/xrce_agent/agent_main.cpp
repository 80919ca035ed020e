// kav_xrce_agent: the XRCE-DDS agent beside the image. It takes the serial framing of the image's
// client from UDP (the image's --serial-udp /dev/ttyS0=P sends to P), answers the address the
// datagrams come from, and makes the client's objects on Fast DDS.

#include "fastdds_backend.h"
#include "sample_queue.h"
#include "serial_framer.h"
#include "xrce_agent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>

using namespace xrce_agent;

namespace
{

// Shared between the signal handler and the main loop; volatile sig_atomic_t is a type that a
// handler may store to.
volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

void usage()
{
	fprintf(stderr,
		"usage: kav_xrce_agent --udp PORT [--profiles FILE] [--verbose]\n"
		"  --udp PORT       receives the client's serial frames on 127.0.0.1:PORT and answers their sender\n"
		"                   (the image's --serial-udp /dev/ttyS0=PORT)\n"
		"  --profiles FILE  a Fast DDS XML profiles file; its default participant profile is used\n"
		"  --verbose        says what the client creates and what was dropped\n");
}

Time realtime()
{
	timespec ts{};
	clock_gettime(CLOCK_REALTIME, &ts);
	return Time{int32_t(ts.tv_sec), uint32_t(ts.tv_nsec)};
}

// Time for flush(), from a clock that does not jump when the wall time is set. 12 s and 345678901
// ns give 12345.
uint64_t monotonic_ms()
{
	timespec ts{};
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// What send_frame() needs through its context pointer. peer means nothing until has_peer is set by
// the first datagram; frame is a member so that its storage is reused from one send to the next.
struct Link {
	int fd{-1};
	sockaddr_in peer{};
	bool has_peer{false};
	std::vector<uint8_t> frame;
};

// The agent's output callback: frames one message and sends it to the latest sender. Before any
// datagram has come there is no address to answer, so the message is dropped.
void send_frame(void *ctx, const uint8_t *msg, size_t len)
{
	Link *link = static_cast<Link *>(ctx);

	if (!link->has_peer) {
		return;
	}

	link->frame.clear();
	SerialFramer::encode(msg, len, link->frame);
	sendto(link->fd, link->frame.data(), link->frame.size(), 0, reinterpret_cast<const sockaddr *>(&link->peer),
	       sizeof(link->peer));
}

void report(const XrceAgent &agent, const SerialFramer &framer, const SampleQueue &samples)
{
	const XrceAgent::Counters &c = agent.counters();
	fprintf(stderr, "kav_xrce_agent: session %s, %zu objects; dropped: frames %u, malformed %u, wrong session %u, "
		"unknown ids %u, stale %u, output %u, DDS errors %u, samples %u\n", agent.has_session() ? "up" : "none",
		agent.object_count(), framer.dropped(), c.malformed, c.wrong_session, c.unknown_id, c.stale,
		c.dropped_output, c.dds_errors, samples.dropped());
}

} // namespace

int main(int argc, char *argv[])
{
	int port = -1;
	const char *profiles = nullptr;
	bool verbose = false;

	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];

		// An option given last, without its value, fails the i + 1 < argc test and ends in the
		// usage branch, so argv[++i] stays within the arguments.
		if (a == "--udp" && i + 1 < argc) {
			char *end = nullptr;
			const long p = strtol(argv[++i], &end, 10);
			// The whole argument must be a number from 1 to 65535: "80x" stops at the x and
			// "70000" is out of range, so both give -1. An empty argument converts to 0 and is
			// refused too.
			port = (*end == '\0' && p > 0 && p < 65536) ? int(p) : -1;

			if (port < 0) {
				usage();
				return 2;
			}

		} else if (a == "--profiles" && i + 1 < argc) {
			profiles = argv[++i];

		} else if (a == "--verbose") {
			verbose = true;

		} else {
			usage();
			return 2;
		}
	}

	if (port < 0) {
		usage();
		return 2;
	}

	// Done before the client can create a participant, because the backend asks the factory for
	// its default participant QoS at that moment.
	if (profiles && FastDdsBackend::load_profiles(profiles) < 0) {
		fprintf(stderr, "kav_xrce_agent: cannot load the profiles %s\n", profiles);
		return 1;
	}

	Link link;
	link.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_in local{};
	local.sin_family = AF_INET;
	local.sin_port = htons(uint16_t(port));
	// Loopback only: datagrams from other hosts do not reach this socket.
	local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

	if (link.fd < 0 || bind(link.fd, reinterpret_cast<const sockaddr *>(&local), sizeof(local)) < 0) {
		fprintf(stderr, "kav_xrce_agent: cannot receive on UDP port %d (%s)\n", port, strerror(errno));
		return 1;
	}

	SampleQueue samples;

	if (!samples.ok()) {
		fprintf(stderr, "kav_xrce_agent: no event descriptor (%s)\n", strerror(errno));
		return 1;
	}

	signal(SIGINT, on_signal);
	signal(SIGTERM, on_signal);

	// the agent before the backend in destruction: its objects' DDS entities go with the backend
	FastDdsBackend dds(samples);
	// The agent keeps the address of link for its callback; link is declared earlier and so
	// outlives it.
	XrceAgent agent(dds, send_frame, &link, realtime);
	SerialFramer framer;
	std::deque<SampleQueue::Sample> taken;
	// Larger than any UDP payload, so recvfrom() cannot cut a datagram short.
	uint8_t buf[65536];
	size_t objects = 0;
	bool session = false;

	fprintf(stderr, "kav_xrce_agent: on UDP port %d\n", port);

	while (!g_stop) {
		pollfd fds[2] = {{link.fd, POLLIN, 0}, {samples.fd(), POLLIN, 0}};
		// The 10 ms limit keeps flush() and the test of g_stop running without traffic. If a
		// signal interrupts the wait, revents are still the zeros set above and neither branch
		// runs.
		poll(fds, 2, 10);

		if (fds[0].revents & POLLIN) {
			sockaddr_in from{};
			socklen_t from_len = sizeof(from);
			const ssize_t n = recvfrom(link.fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &from_len);

			if (n > 0) {
				// Set before the bytes are parsed, so that answers to this very datagram already
				// have an address. A client that comes back from another port is answered there.
				link.peer = from;
				link.has_peer = true;

				// The framer lives outside the loop and takes single bytes, so frames need not
				// line up with datagrams: one datagram may complete several messages.
				for (ssize_t i = 0; i < n; i++) {
					if (framer.push(buf[i])) {
						agent.handle_message(framer.payload().data(), framer.payload().size());
					}
				}
			}
		}

		if (fds[1].revents & POLLIN) {
			samples.take_all(&taken);

			// Samples cross from Fast DDS's threads through the queue, so the agent itself is
			// called from this thread only. Only samples from repliers carry an identity.
			for (const SampleQueue::Sample &s : taken) {
				agent.on_sample(s.reader_id, s.has_identity ? s.identity : nullptr, s.bytes.data(), s.bytes.size());
			}

			taken.clear();
		}

		agent.flush(monotonic_ms());

		if (verbose && (agent.has_session() != session || agent.object_count() != objects)) {
			session = agent.has_session();
			objects = agent.object_count();
			report(agent, framer, samples);
		}
	}

	// The final counts are printed without --verbose too.
	report(agent, framer, samples);
	close(link.fd);
	return 0;
}
